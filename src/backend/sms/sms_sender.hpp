#pragma once
// Delivery of verification codes. A deployed server posts each code to an SMS gateway; the backend embedded in the
// desktop program shows it as a notification of the program itself. A code is never written to a log.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tw::backend::sms {

struct SmsMessage {
    std::string phone;
    std::string code;
    std::string scene;  // "register", "reset", "login" or "bind"
};

class SmsSender {
public:
    virtual ~SmsSender() = default;
    // Nothing on delivery; a failure text (ASCII, never the code) otherwise.
    virtual boost::asio::awaitable<std::expected<void, std::string>> send(SmsMessage message) = 0;
};

// POSTs {"phone", "code", "scene"} as JSON to the gateway URL; a transport failure or a reply outside 2xx fails.
std::unique_ptr<SmsSender> gateway_sender(std::string url);

// Hands the code to a function (the embedded backend: the program's desktop notification). The function runs on a
// server thread and must not block.
std::unique_ptr<SmsSender> local_sender(std::function<std::expected<void, std::string>(const SmsMessage&)> deliver);

// The notification text of a code: "验证码 123456，5 分钟内有效（注册）".
std::string code_notice_text(const SmsMessage& message);

}  // namespace tw::backend::sms
