#pragma once
// The statements of the accounts family.
#include "backend/store/database.hpp"

namespace tw::backend::accounts::queries {

// Columns: id, phone, email.
inline constexpr store::Query kUserById{"accounts.user_by_id", "SELECT id, phone, email FROM users WHERE id = :v"};
inline constexpr store::Query kUserByPhone{"accounts.user_by_phone",
                                           "SELECT id, phone, email FROM users WHERE phone = :v"};
// Columns: id, password hash.
inline constexpr store::Query kPasswordOf{"accounts.password_of",
                                          "SELECT id, password_hash FROM users WHERE phone = :p"};
inline constexpr store::Query kCreateUser{"accounts.create_user",
                                          "INSERT INTO users (id, phone, password_hash, created_at)"
                                          " VALUES (:i, :p, :h, :c) ON CONFLICT (phone) DO NOTHING"};
inline constexpr store::Query kSetPassword{"accounts.set_password",
                                           "UPDATE users SET password_hash = :h WHERE id = :i"};
inline constexpr store::Query kRevokeSessions{
    "accounts.revoke_sessions",
    "UPDATE sessions SET ended_at = :n, end_reason = 'revoked' WHERE user_id = :i AND end_reason IS NULL"};
inline constexpr store::Query kSetPhone{"accounts.set_phone", "UPDATE users SET phone = :p WHERE id = :i"};
inline constexpr store::Query kTouchUser{"accounts.touch_user", "UPDATE users SET last_active_at = :n WHERE id = :i"};

// SMS counters and codes.
inline constexpr store::Query kCountOne{"accounts.count_one",
                                        "INSERT INTO sms_counters (name, used, expires_at) VALUES (:k, 1, :e)"
                                        " ON CONFLICT (name) DO UPDATE SET used = sms_counters.used + 1"
                                        " WHERE sms_counters.used < :limit"};
inline constexpr store::Query kTakeCooldown{"accounts.take_cooldown",
                                            "INSERT INTO sms_counters (name, used, expires_at) VALUES (:k, 1, :e)"
                                            " ON CONFLICT (name) DO UPDATE SET expires_at = :e2, used = 1"
                                            " WHERE sms_counters.expires_at <= :now OR sms_counters.expires_at > :e3"};
inline constexpr store::Query kForgetCounters{"accounts.forget_counters",
                                              "DELETE FROM sms_counters WHERE expires_at < :cut"};
inline constexpr store::Query kDropCounter{"accounts.drop_counter", "DELETE FROM sms_counters WHERE name = :k"};
inline constexpr store::Query kSupersedeCodes{
    "accounts.supersede_codes",
    "UPDATE sms_codes SET state = 'superseded' WHERE phone = :p AND scene = :s AND state = 'live'"};
inline constexpr store::Query kIssueCode{
    "accounts.issue_code",
    "INSERT INTO sms_codes (id, phone, scene, code_hash, created_at, expires_at, attempts, state)"
    " VALUES (:i, :p, :s, :h, :c, :e, 0, 'live')"};
inline constexpr store::Query kKillCode{"accounts.kill_code", "UPDATE sms_codes SET state = 'dead' WHERE id = :i"};
// Columns: id, hash, expiry (s), attempts.
inline constexpr store::Query kLiveCode{"accounts.live_code",
                                        "SELECT id, code_hash, expires_at, attempts FROM sms_codes"
                                        " WHERE phone = :p AND scene = :s AND state = 'live'"};
// Columns: id, hash.
inline constexpr store::Query kSupersededCodes{
    "accounts.superseded_codes",
    "SELECT id, code_hash FROM sms_codes WHERE phone = :p AND scene = :s AND state = 'superseded' AND expires_at > :n"};
inline constexpr store::Query kUseCode{
    "accounts.use_code", "UPDATE sms_codes SET state = 'used' WHERE id = :i AND state = 'live' AND attempts < :m"};
inline constexpr store::Query kCountAttempt{
    "accounts.count_attempt", "UPDATE sms_codes SET attempts = attempts + 1 WHERE id = :i AND attempts < :m"};

// Password tries.
// An update that changes nothing, to lock the row to the transaction.
inline constexpr store::Query kLockTries{"accounts.lock_tries",
                                         "UPDATE password_tries SET tries = tries WHERE name = :k"};
// Columns: tries, blocked until (s), last try (s).
inline constexpr store::Query kTries{"accounts.tries",
                                     "SELECT tries, blocked_until, last_at FROM password_tries WHERE name = :k"};
inline constexpr store::Query kFirstTry{"accounts.first_try",
                                        "INSERT INTO password_tries (name, tries, blocked_until, last_at)"
                                        " VALUES (:k, 1, :b, :n) ON CONFLICT (name) DO NOTHING"};
// Counts a try only if the row is still as it was read.
inline constexpr store::Query kNextTry{"accounts.next_try",
                                       "UPDATE password_tries SET tries = :t, blocked_until = :b, last_at = :n"
                                       " WHERE name = :k AND tries = :t0 AND blocked_until = :b0 AND last_at = :l0"};
inline constexpr store::Query kForgetTries{"accounts.forget_tries",
                                           "DELETE FROM password_tries WHERE last_at < :c AND blocked_until < :n"};
inline constexpr store::Query kTakeBackTry{"accounts.take_back_try",
                                           "UPDATE password_tries SET tries = tries - 1 WHERE name = :k AND tries > 0"};
inline constexpr store::Query kClearTries{"accounts.clear_tries", "DELETE FROM password_tries WHERE name = :k"};

inline constexpr const store::Query* kAll[] = {
    &kUserById,  &kUserByPhone, &kPasswordOf,      &kCreateUser,     &kSetPassword,  &kRevokeSessions, &kSetPhone,
    &kTouchUser, &kCountOne,    &kTakeCooldown,    &kForgetCounters, &kDropCounter,  &kSupersedeCodes, &kIssueCode,
    &kKillCode,  &kLiveCode,    &kSupersededCodes, &kUseCode,        &kCountAttempt, &kLockTries,      &kTries,
    &kFirstTry,  &kNextTry,     &kForgetTries,     &kTakeBackTry,    &kClearTries};

}  // namespace tw::backend::accounts::queries
