#pragma once
// What every route family is given: the database, the clock, the code sender and the limits of the account
// routes. One instance lives as long as the backend.
#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "backend/sms/sms_sender.hpp"
#include "backend/store/database.hpp"

namespace tw::backend {

namespace model {
class ChatModel;
}

// Unix time in milliseconds; tests pass their own.
using WallClock = std::function<std::int64_t()>;
std::int64_t system_now_ms();

struct SmsLimits {
    std::int64_t code_lifetime_s = 300;  // a code is valid for 5 minutes
    std::int64_t cooldown_s = 60;        // one code a minute per phone and scene
    int per_phone_hour = 5;              // AUTH_SMS_RATE_LIMITED past this
    int per_phone_day = 10;              // AUTH_SMS_DAILY_LIMIT past this
    int per_address_day = 30;            // AUTH_SMS_IP_LIMIT past this
    int verify_attempts = 5;             // wrong tries before a code is dead (AUTH_SMS_VERIFY_LIMIT)
};

// The brake on one key of wrong passwords (a phone, a client address): `free_tries` tries go at once; from then on
// each further try waits 1 s, 2 s, 4 s ... (at most `max_delay_s`) after the one before; from `lock_after` tries the
// key is locked for `lock_s`. A key without a try for `forget_s` starts over.
struct TryPolicy {
    int free_tries = 5;
    int lock_after = 20;
    std::int64_t max_delay_s = 300;
    std::int64_t lock_s = 900;
    std::int64_t forget_s = 900;
};

struct PasswordLimits {
    TryPolicy phone{};
    TryPolicy address{30, 200, 300, 900, 900};  // many people may share one address
};

struct AccountSettings {
    std::int64_t session_lifetime_s = 30LL * 24 * 3600;
    SmsLimits sms;
    PasswordLimits passwords;
    unsigned hash_threads = 2;    // password hashes at once (each takes kPasswordMemory bytes)
    std::size_t hash_queue = 64;  // hashes waiting or running at once; past this a request is refused (503)
};

struct AssistantSettings {
    int questions_per_minute = 6;               // AI_RATE_LIMITED past this
    int questions_per_day = 100;                // AI_DAILY_LIMIT past this (a day in Beijing time)
    std::chrono::milliseconds keep_alive{500};  // a comment line while the model is silent, to notice a client gone
};

struct Services {
    store::Database& db;
    sms::SmsSender& sms;
    WallClock now_ms;
    AccountSettings accounts;
    // A few threads for slow computation (password hashes), joined before the server's threads go away.
    boost::asio::any_io_executor compute;
    model::ChatModel* model = nullptr;  // none: the assistant answers "AI 服务未配置"
    AssistantSettings assistant;

    std::int64_t now_s() const { return now_ms() / 1000; }
};

}  // namespace tw::backend
