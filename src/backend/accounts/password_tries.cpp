#include "backend/accounts/password_tries.hpp"

#include <sodium.h>

#include <algorithm>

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
        long long tries = 0, blocked = 0, last = 0;
        // An update that changes nothing locks the row to this transaction (SQLite has one writer at a time anyway).
        sql.session << "UPDATE password_tries SET tries = tries WHERE name = :k", soci::use(key);
        sql.session << "SELECT tries, blocked_until, last_at FROM password_tries WHERE name = :k", soci::use(key),
            soci::into(tries), soci::into(blocked), soci::into(last);
        if (!sql.session.got_data()) {
            const long long until = held_until(policy, 1, now);
            soci::statement ins =
                (sql.session.prepare << "INSERT INTO password_tries (name, tries, blocked_until, last_at)"
                                        " VALUES (:k, 1, :b, :n) ON CONFLICT (name) DO NOTHING",
                 soci::use(key), soci::use(until), soci::use(now));
            if (store::Sql::changed(ins) == 1) return std::nullopt;
            continue;
        }
        if (blocked > now) return blocked - now;
        // A key left alone for a while starts over.
        const long long next = last + policy.forget_s <= now ? 1 : tries + 1;
        const long long until = held_until(policy, next, now);
        soci::statement upd =
            (sql.session.prepare << "UPDATE password_tries SET tries = :t, blocked_until = :b, last_at = :n"
                                    " WHERE name = :k AND tries = :t0 AND blocked_until = :b0 AND last_at = :l0",
             soci::use(next), soci::use(until), soci::use(now), soci::use(key), soci::use(tries), soci::use(blocked),
             soci::use(last));
        if (store::Sql::changed(upd) == 1) return std::nullopt;
    }
    return 1;  // too contended to count: refused like a held key
}

}  // namespace

std::optional<std::int64_t> take_password_try(store::Sql& sql, const PasswordLimits& limits, const std::string& phone,
                                              const std::string& address, std::int64_t now_s) {
    // Now and then, what is long forgotten goes.
    if (randombytes_uniform(64) == 0) {
        const long long cut = now_s - std::max(limits.phone.forget_s, limits.address.forget_s);
        const long long now = now_s;
        sql.session << "DELETE FROM password_tries WHERE last_at < :c AND blocked_until < :n", soci::use(cut),
            soci::use(now);
    }
    if (auto wait = take(sql, limits.address, "address:" + address, now_s)) return wait;
    return take(sql, limits.phone, "phone:" + phone, now_s);
}

void password_accepted(store::Sql& sql, const std::string& phone, const std::string& address) {
    const std::string phone_key = "phone:" + phone, address_key = "address:" + address;
    // The address first, as a try takes them.
    sql.session << "UPDATE password_tries SET tries = tries - 1 WHERE name = :k AND tries > 0", soci::use(address_key);
    sql.session << "DELETE FROM password_tries WHERE name = :k", soci::use(phone_key);
}

}  // namespace tw::backend::accounts
