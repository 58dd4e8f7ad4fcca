#pragma once
// Verification codes: six random digits, stored only as a hash, valid for a few minutes, used once. Sending is held
// back by a cooldown per phone and scene and by hourly and daily limits per phone and a daily limit per client
// address; a code dies after a number of wrong tries. Every limit is a conditional write, so requests racing in
// several server processes cannot pass one together.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/services.hpp"
#include "backend/http/exchange.hpp"
#include "backend/store/database.hpp"

namespace tw::backend::accounts {

inline constexpr std::string_view kScenes[] = {"register", "reset", "login", "bind"};
bool known_scene(std::string_view scene);

// 1, a digit 3 to 9, then 9 digits.
bool valid_phone(std::string_view phone);

// Inside a transaction: the limits for one more code, then a new live code replacing the live one of the phone and
// scene. The code, or the refusal (AUTH_SMS_COOLDOWN, AUTH_SMS_RATE_LIMITED, AUTH_SMS_DAILY_LIMIT,
// AUTH_SMS_IP_LIMIT); a refusal is meant to be rolled back.
struct IssuedCode {
    std::string id;
    std::string code;
};
std::expected<IssuedCode, ApiError> issue_code(store::Sql& sql, const SmsLimits& limits, const std::string& phone,
                                               const std::string& scene, const std::string& address,
                                               std::int64_t now_s);

// After a failed delivery: the code is dead and the cooldown is lifted.
void withdraw_code(store::Sql& sql, const std::string& id, const std::string& phone, const std::string& scene);

enum class CodeCheck { Ok, Invalid, Superseded, TooManyTries };

// Inside a transaction: checks the code against the live one of the phone and scene. Ok uses it up (unless
// `use_up` is false: a check before the work that needs it); a wrong code counts a try (meant to be committed).
// Compared in constant time.
CodeCheck check_code(store::Sql& sql, const SmsLimits& limits, const std::string& phone, const std::string& scene,
                     const std::string& code, std::int64_t now_s, bool use_up = true);

// The refusal of a check that is not Ok.
ApiError code_refusal(CodeCheck check);

}  // namespace tw::backend::accounts
