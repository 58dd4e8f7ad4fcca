/*
 * Issues, withdraws and checks SMS verification codes, with its state kept in the database.
 * issue_code passes a cooldown and three counters, retires the live code of the phone and scene
 * and stores a new one as a hash, handing the digits back to the caller. check_code later rebuilds
 * that hash from the stored id and the typed digits, and either uses the code up or counts a wrong
 * try. withdraw_code undoes the parts of an issue that would block a quick retry. The functions
 * run several dependent statements, so they belong inside one transaction of the caller.
 */
#include "backend/accounts/sms_codes.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "backend/accounts/queries.hpp"
#include "backend/core/route_values.hpp"
#include "util/text.hpp"

namespace tw::backend::accounts {

namespace {

// The id works as a salt: the same six digits under two ids give different hashes. The 32-byte
// hash becomes 64 hex characters, and changing this input format would invalidate the codes
// already stored.
std::string code_hash(const std::string& id, const std::string& code) {
    const std::string input = id + ":" + code;
    unsigned char out[32];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(input.data()), input.size(), nullptr, 0);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : out) {
        hex += digits[b >> 4];
        hex += digits[b & 0xf];
    }
    return hex;
}

// sodium_memcmp needs equal lengths, so sizes are compared first; its time does not show where the
// texts differ.
bool same(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

ApiError too_many(std::string code, std::string message) {
    return ApiError{429, std::move(code), std::move(message), Json::object()};
}

// One more use of a counter that holds at most `limit` uses until `expires_at`; false when it is full.
bool count_one(store::Sql& sql, const std::string& key, long long limit, long long expires_at) {
    // With a limit of 5, the fifth use raises 4 to 5 and changes one row; the sixth changes none.
    return sql.exec(queries::kCountOne, key, expires_at, limit) == 1;
}

// The cooldown of a phone and scene: taken when free or run out. One that would end later than a cooldown taken
// now began in the future of the wall clock, which has been set back: it is over, so that the step back does not
// stretch it.
bool take_cooldown(store::Sql& sql, const std::string& key, long long now, long long until) {
    return sql.exec(queries::kTakeCooldown, key, until, until, now, until) == 1;
}

// Leading zeros are kept: 42 becomes "000042". The buffer has room for six digits and the
// terminator.
std::string six_digits() {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(randombytes_uniform(1'000'000)));
    return buf;
}

std::string random_id() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "c_";
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xf];
    }
    return out;
}

}  // namespace

bool known_scene(std::string_view scene) { return std::ranges::find(kScenes, scene) != std::end(kScenes); }

// The length is tested first, which keeps the index reads in range for short or empty input.
bool valid_phone(std::string_view phone) {
    return phone.size() == 11 && util::all_digits(phone) && phone[0] == '1' && phone[1] >= '3' && phone[1] <= '9';
}

std::expected<IssuedCode, ApiError> issue_code(store::Sql& sql, const SmsLimits& limits, const std::string& phone,
                                               const std::string& scene, const std::string& address,
                                               std::int64_t now_s) {
    const long long now = now_s;
    // Clears counters that ended over a day ago; hour and day keys carry their number and are not
    // used again.
    sql.exec(queries::kForgetCounters, now - 86400);
    // From here each passed limit has already written its use, so a later refusal leaves those
    // counted unless the caller rolls back.
    if (!take_cooldown(sql, "cooldown:" + phone + ":" + scene, now, now + limits.cooldown_s))
        return std::unexpected(too_many("AUTH_SMS_COOLDOWN", "验证码发送过于频繁，请稍后再试"));
    // At 7300 s the hour is 2 and its counter ends at 10800; the next hour gets a new key and so
    // starts from nothing.
    const long long hour = now / 3600;
    if (!count_one(sql, "hour:" + phone + ":" + std::to_string(hour), limits.per_phone_hour, (hour + 1) * 3600))
        return std::unexpected(too_many("AUTH_SMS_RATE_LIMITED", "验证码请求过于频繁，请稍后再试"));
    // Daily limits count China days.
    const long long day = china_day_number(now * 1000);
    // The day helpers work in milliseconds, the counters in seconds.
    const long long day_end = (china_day_start_ms(now * 1000) + kDayMs) / 1000;
    if (!count_one(sql, "day:" + phone + ":" + std::to_string(day), limits.per_phone_day, day_end))
        return std::unexpected(too_many("AUTH_SMS_DAILY_LIMIT", "该手机号今日验证码次数已达上限"));
    // This count is shared by all phones and scenes used from one address.
    if (!count_one(sql, "address:" + address + ":" + std::to_string(day), limits.per_address_day, day_end))
        return std::unexpected(too_many("AUTH_SMS_IP_LIMIT", "当前网络获取验证码次数过多，请稍后再试"));

    // Must come before the insert, or the new code would be superseded along with the old one.
    sql.exec(queries::kSupersedeCodes, phone, scene);
    IssuedCode issued{random_id(), six_digits()};
    sql.exec(queries::kIssueCode, issued.id, phone, scene, code_hash(issued.id, issued.code), now,
             now + limits.code_lifetime_s);
    return issued;
}

// The hourly and daily uses stay counted, and the code this one replaced does not become live
// again.
void withdraw_code(store::Sql& sql, const std::string& id, const std::string& phone, const std::string& scene) {
    sql.exec(queries::kKillCode, id);
    sql.exec(queries::kDropCounter, "cooldown:" + phone + ":" + scene);
}

CodeCheck check_code(store::Sql& sql, const SmsLimits& limits, const std::string& phone, const std::string& scene,
                     const std::string& code, std::int64_t now_s, bool use_up) {
    // Malformed input costs no try and reads nothing.
    if (!util::is_digits_of_length(code, 6)) return CodeCheck::Invalid;
    const long long now = now_s;
    std::string id, hash;
    long long expires_at = 0, attempts = 0;
    auto row = sql.one<std::string, std::string, long long, long long>(queries::kLiveCode, phone, scene);
    if (row) std::tie(id, hash, expires_at, attempts) = std::move(*row);
    // A code is already over in the second it expires.
    const bool live = row && expires_at > now;

    auto matches_superseded = [&] {
        bool found = false;
        for (const auto& [old_id, old_hash] :
             sql.rows<std::string, std::string>(queries::kSupersededCodes, phone, scene, now))
            found = same(code_hash(old_id, code), old_hash) || found;
        return found;
    };

    // Without a live code there is no row to count a wrong try on.
    if (!live) return matches_superseded() ? CodeCheck::Superseded : CodeCheck::Invalid;
    // Once the tries are spent, even the right code is refused.
    if (attempts >= limits.verify_attempts) return CodeCheck::TooManyTries;
    const long long max_tries = limits.verify_attempts;
    if (same(code_hash(id, code), hash)) {
        // Nothing is written, so the code stays live for the later call that uses it up.
        if (!use_up) return CodeCheck::Ok;
        // Zero rows means another request used the code, or its tries ran out, since it was read.
        return sql.exec(queries::kUseCode, id, max_tries) == 1 ? CodeCheck::Ok : CodeCheck::Invalid;
    }
    // An older, superseded code also costs the live one a try.
    sql.exec(queries::kCountAttempt, id, max_tries);
    if (matches_superseded()) return CodeCheck::Superseded;
    // attempts was read before this try was counted: with a limit of 5, a read of 4 makes this the
    // fifth wrong try and reports TooManyTries, while 3 gives Invalid.
    return attempts + 1 >= limits.verify_attempts ? CodeCheck::TooManyTries : CodeCheck::Invalid;
}

// A wrong code, an expired one and a missing one share the last answer, so the reply does not tell
// them apart.
ApiError code_refusal(CodeCheck check) {
    switch (check) {
        case CodeCheck::Superseded:
            return ApiError{400, "AUTH_SMS_SUPERSEDED", "验证码已更新，请使用最新收到的验证码", Json::object()};
        case CodeCheck::TooManyTries:
            return ApiError{429, "AUTH_SMS_VERIFY_LIMIT", "验证码错误次数过多，请重新获取", Json::object()};
        case CodeCheck::Ok:
        case CodeCheck::Invalid:
            break;
    }
    return ApiError{400, "AUTH_SMS_CODE_INVALID", "验证码错误或已过期", Json::object()};
}

}  // namespace tw::backend::accounts
