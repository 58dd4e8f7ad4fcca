#include "backend/accounts/sms_codes.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "backend/core/route_values.hpp"
#include "util/text.hpp"

namespace tw::backend::accounts {

namespace {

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

bool same(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

ApiError too_many(std::string code, std::string message) {
    return ApiError{429, std::move(code), std::move(message), Json::object()};
}

// One more use of a counter that holds at most `limit` uses until `expires_at`; false when it is full.
bool count_one(store::Sql& sql, const std::string& key, long long limit, long long expires_at) {
    soci::statement st = (sql.session.prepare << "INSERT INTO sms_counters (name, used, expires_at) VALUES (:k, 1, :e)"
                                                 " ON CONFLICT (name) DO UPDATE SET used = sms_counters.used + 1"
                                                 " WHERE sms_counters.used < :limit",
                          soci::use(key), soci::use(expires_at), soci::use(limit));
    return store::Sql::changed(st) == 1;
}

// The cooldown of a phone and scene: taken when free or run out. One that would end later than a cooldown taken
// now began in the future of the wall clock, which has been set back: it is over, so that the step back does not
// stretch it.
bool take_cooldown(store::Sql& sql, const std::string& key, long long now, long long until) {
    soci::statement st =
        (sql.session.prepare << "INSERT INTO sms_counters (name, used, expires_at) VALUES (:k, 1, :e)"
                                " ON CONFLICT (name) DO UPDATE SET expires_at = :e2, used = 1"
                                " WHERE sms_counters.expires_at <= :now OR sms_counters.expires_at > :e3",
         soci::use(key), soci::use(until), soci::use(until), soci::use(now), soci::use(until));
    return store::Sql::changed(st) == 1;
}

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

bool valid_phone(std::string_view phone) {
    return phone.size() == 11 && util::all_digits(phone) && phone[0] == '1' && phone[1] >= '3' && phone[1] <= '9';
}

std::expected<IssuedCode, ApiError> issue_code(store::Sql& sql, const SmsLimits& limits, const std::string& phone,
                                               const std::string& scene, const std::string& address,
                                               std::int64_t now_s) {
    const long long now = now_s;
    const long long cut = now - 86400;
    sql.session << "DELETE FROM sms_counters WHERE expires_at < :cut", soci::use(cut);
    if (!take_cooldown(sql, "cooldown:" + phone + ":" + scene, now, now + limits.cooldown_s))
        return std::unexpected(too_many("AUTH_SMS_COOLDOWN", "验证码发送过于频繁，请稍后再试"));
    const long long hour = now / 3600;
    if (!count_one(sql, "hour:" + phone + ":" + std::to_string(hour), limits.per_phone_hour, (hour + 1) * 3600))
        return std::unexpected(too_many("AUTH_SMS_RATE_LIMITED", "验证码请求过于频繁，请稍后再试"));
    // Daily limits count China days.
    const long long day = (now * 1000 + kChinaOffsetMs) / kDayMs;
    const long long day_end = ((day + 1) * kDayMs - kChinaOffsetMs) / 1000;
    if (!count_one(sql, "day:" + phone + ":" + std::to_string(day), limits.per_phone_day, day_end))
        return std::unexpected(too_many("AUTH_SMS_DAILY_LIMIT", "该手机号今日验证码次数已达上限"));
    if (!count_one(sql, "address:" + address + ":" + std::to_string(day), limits.per_address_day, day_end))
        return std::unexpected(too_many("AUTH_SMS_IP_LIMIT", "当前网络获取验证码次数过多，请稍后再试"));

    sql.session << "UPDATE sms_codes SET state = 'superseded' WHERE phone = :p AND scene = :s AND state = 'live'",
        soci::use(phone), soci::use(scene);
    IssuedCode issued{random_id(), six_digits()};
    const std::string hash = code_hash(issued.id, issued.code);
    const long long expires = now + limits.code_lifetime_s;
    sql.session << "INSERT INTO sms_codes (id, phone, scene, code_hash, created_at, expires_at, attempts, state)"
                   " VALUES (:i, :p, :s, :h, :c, :e, 0, 'live')",
        soci::use(issued.id), soci::use(phone), soci::use(scene), soci::use(hash), soci::use(now), soci::use(expires);
    return issued;
}

void withdraw_code(store::Sql& sql, const std::string& id, const std::string& phone, const std::string& scene) {
    sql.session << "UPDATE sms_codes SET state = 'dead' WHERE id = :i", soci::use(id);
    const std::string key = "cooldown:" + phone + ":" + scene;
    sql.session << "DELETE FROM sms_counters WHERE name = :k", soci::use(key);
}

CodeCheck check_code(store::Sql& sql, const SmsLimits& limits, const std::string& phone, const std::string& scene,
                     const std::string& code, std::int64_t now_s, bool use_up) {
    if (!util::is_digits_of_length(code, 6)) return CodeCheck::Invalid;
    const long long now = now_s;
    std::string id, hash;
    long long expires_at = 0, attempts = 0;
    sql.session << "SELECT id, code_hash, expires_at, attempts FROM sms_codes"
                   " WHERE phone = :p AND scene = :s AND state = 'live'",
        soci::use(phone), soci::use(scene), soci::into(id), soci::into(hash), soci::into(expires_at),
        soci::into(attempts);
    const bool live = sql.session.got_data() && expires_at > now;

    auto matches_superseded = [&] {
        soci::rowset<soci::row> rows =
            (sql.session.prepare << "SELECT id, code_hash FROM sms_codes WHERE phone = :p AND"
                                    " scene = :s AND state = 'superseded' AND expires_at > :n",
             soci::use(phone), soci::use(scene), soci::use(now));
        bool found = false;
        for (const auto& row : rows)
            found = same(code_hash(row.get<std::string>(0), code), row.get<std::string>(1)) || found;
        return found;
    };

    if (!live) return matches_superseded() ? CodeCheck::Superseded : CodeCheck::Invalid;
    if (attempts >= limits.verify_attempts) return CodeCheck::TooManyTries;
    const long long max_tries = limits.verify_attempts;
    if (same(code_hash(id, code), hash)) {
        if (!use_up) return CodeCheck::Ok;
        soci::statement st =
            (sql.session.prepare << "UPDATE sms_codes SET state = 'used' WHERE id = :i AND state = 'live'"
                                    " AND attempts < :m",
             soci::use(id), soci::use(max_tries));
        return store::Sql::changed(st) == 1 ? CodeCheck::Ok : CodeCheck::Invalid;
    }
    soci::statement st = (sql.session.prepare << "UPDATE sms_codes SET attempts = attempts + 1 WHERE id = :i AND"
                                                 " attempts < :m",
                          soci::use(id), soci::use(max_tries));
    store::Sql::changed(st);
    if (matches_superseded()) return CodeCheck::Superseded;
    return attempts + 1 >= limits.verify_attempts ? CodeCheck::TooManyTries : CodeCheck::Invalid;
}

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
