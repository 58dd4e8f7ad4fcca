#include "backend/accounts/password_tries.hpp"

#include <sodium.h>

#include <algorithm>

#include "backend/accounts/queries.hpp"

namespace tw::backend::accounts {

namespace {

// When a key that has had `tries` tries may try again (0: at once).
std::int64_t held_until(const TryPolicy& policy, std::int64_t tries, std::int64_t now) {
    if (policy.lock_after > 0 && tries >= policy.lock_after) return now + policy.lock_s;
    if (tries < policy.free_tries) return 0;
    const auto doublings = std::min<std::int64_t>(tries - policy.free_tries, 30);
    return now + std::min<std::int64_t>(std::int64_t{1} << doublings, policy.max_delay_s);
}

// One more try of a key: nothing when it may go on, else the seconds to wait. The row is read locked and written
// back only if unchanged, so that tries racing in several processes are each counted.
std::optional<std::int64_t> take(store::Sql& sql, const TryPolicy& policy, const std::string& key, std::int64_t now_s) {
    const long long now = now_s;
    for (int round = 0; round < 16; ++round) {
        sql.exec(queries::kLockTries, key);
        auto row = sql.one<long long, long long, long long>(queries::kTries, key);
        if (!row) {
            if (sql.exec(queries::kFirstTry, key, held_until(policy, 1, now), now) == 1) return std::nullopt;
            continue;
        }
        const auto [tries, blocked, last] = *row;
        if (blocked > now) return blocked - now;
        // A key left alone for a while starts over.
        const long long next = last + policy.forget_s <= now ? 1 : tries + 1;
        const long long until = held_until(policy, next, now);
        if (sql.exec(queries::kNextTry, next, until, now, key, tries, blocked, last) == 1) return std::nullopt;
    }
    return 1;  // too contended to count: refused like a held key
}

}  // namespace

std::optional<std::int64_t> take_password_try(store::Sql& sql, const PasswordLimits& limits, const std::string& phone,
                                              const std::string& address, std::int64_t now_s) {
    // Now and then, what is long forgotten goes.
    if (randombytes_uniform(64) == 0) {
        sql.exec(queries::kForgetTries, now_s - std::max(limits.phone.forget_s, limits.address.forget_s), now_s);
    }
    if (auto wait = take(sql, limits.address, "address:" + address, now_s)) return wait;
    return take(sql, limits.phone, "phone:" + phone, now_s);
}

void phone_proven(store::Sql& sql, const std::string& phone) { sql.exec(queries::kClearTries, "phone:" + phone); }

void password_accepted(store::Sql& sql, const std::string& phone, const std::string& address) {
    // The address first, as a try takes them.
    sql.exec(queries::kTakeBackTry, "address:" + address);
    sql.exec(queries::kClearTries, "phone:" + phone);
}

}  // namespace tw::backend::accounts
