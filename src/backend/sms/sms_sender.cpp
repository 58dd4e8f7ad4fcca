#include "backend/sms/sms_sender.hpp"

#include <chrono>
#include <optional>

#include "net/http_client.hpp"
#include "util/json.hpp"
#include "util/json_dump.hpp"

namespace tw::backend::sms {

namespace {

constexpr std::chrono::milliseconds kGatewayTimeout{10'000};
constexpr std::size_t kGatewayReplyCap = 64 * 1024;

std::string_view scene_label(std::string_view scene) {
    if (scene == "register") return "注册";
    if (scene == "reset") return "找回密码";
    if (scene == "login") return "登录";
    if (scene == "bind") return "绑定手机号";
    return "验证";
}

class GatewaySender final : public SmsSender {
public:
    explicit GatewaySender(std::string url) : url_(std::move(url)) {
        net::HttpClientOptions options;
        options.user_agent = "tidewell-backend";
        options.max_redirects = 0;
        auto client = net::HttpClient::create(std::move(options));
        if (client)
            client_.emplace(std::move(*client));
        else
            client_error_ = client.error();
    }

    boost::asio::awaitable<std::expected<void, std::string>> send(SmsMessage message) override {
        if (!client_) co_return std::unexpected("sms gateway client: " + client_error_);
        Json body = Json::object();
        body["phone"] = message.phone;
        body["code"] = message.code;
        body["scene"] = message.scene;
        net::HttpRequest request;
        request.method = "POST";
        request.url = url_;
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = util::dump_json(body);
        request.timeout = kGatewayTimeout;
        request.max_body_bytes = kGatewayReplyCap;
        auto reply = co_await client_->send(std::move(request));
        if (!reply) co_return std::unexpected("sms gateway: " + reply.error().message);
        const int status = reply->status();
        (void)co_await reply->body();
        if (status < 200 || status > 299) co_return std::unexpected("sms gateway status " + std::to_string(status));
        co_return std::expected<void, std::string>{};
    }

private:
    std::string url_;
    std::optional<net::HttpClient> client_;
    std::string client_error_;
};

class LocalSender final : public SmsSender {
public:
    explicit LocalSender(std::function<std::expected<void, std::string>(const SmsMessage&)> deliver)
        : deliver_(std::move(deliver)) {}

    boost::asio::awaitable<std::expected<void, std::string>> send(SmsMessage message) override {
        if (!deliver_) co_return std::unexpected("no code delivery");
        co_return deliver_(message);
    }

private:
    std::function<std::expected<void, std::string>(const SmsMessage&)> deliver_;
};

}  // namespace

std::unique_ptr<SmsSender> gateway_sender(std::string url) { return std::make_unique<GatewaySender>(std::move(url)); }

std::unique_ptr<SmsSender> local_sender(std::function<std::expected<void, std::string>(const SmsMessage&)> deliver) {
    return std::make_unique<LocalSender>(std::move(deliver));
}

std::string code_notice_text(const SmsMessage& message) {
    return "验证码 " + message.code + "，5 分钟内有效（" + std::string(scene_label(message.scene)) + "）";
}

}  // namespace tw::backend::sms
