/*
 * SQL for users, sessions, SMS codes and their counters, and password tries. Several writes carry
 * their rule in the WHERE or ON CONFLICT clause, and the number of changed rows tells the caller
 * whether the rule let them through: 1 for done, 0 for refused or lost to another request. This
 * keeps a limit or a single use true under concurrent requests without a separate read. Callers
 * bind values in the order the placeholders appear in the text, so reordering a statement means
 * reordering its calls.
 */
#pragma once
// The statements of the accounts family.
#include "backend/store/database.hpp"

namespace tw::backend::accounts::queries {

// Columns: id, phone, email.
inline constexpr store::Query kUserById{"accounts.user_by_id", R"sql(
    SELECT id, phone, email
    FROM users
    WHERE id = :v)sql"};
inline constexpr store::Query kUserByPhone{"accounts.user_by_phone", R"sql(
    SELECT id, phone, email
    FROM users
    WHERE phone = :v)sql"};
// Columns: id, password hash.
inline constexpr store::Query kPasswordOf{"accounts.password_of", R"sql(
    SELECT id, password_hash
    FROM users
    WHERE phone = :p)sql"};
// The conflict clause relies on phone being unique in users. A phone already registered leaves the
// table as it is and changes 0 rows, so of two racing registrations one creates the user.
inline constexpr store::Query kCreateUser{"accounts.create_user", R"sql(
    INSERT INTO users (id, phone, password_hash, created_at)
    VALUES (:i, :p, :h, :c)
    ON CONFLICT (phone) DO NOTHING)sql"};
// Sessions already open are not touched; ending them takes kRevokeSessions.
inline constexpr store::Query kSetPassword{"accounts.set_password", R"sql(
    UPDATE users
    SET password_hash = :h
    WHERE id = :i)sql"};
// Sessions that have already ended keep their first time and reason, so running this twice is
// harmless.
inline constexpr store::Query kRevokeSessions{"accounts.revoke_sessions", R"sql(
    UPDATE sessions
    SET ended_at = :n, end_reason = 'revoked'
    WHERE user_id = :i
        AND end_reason IS NULL)sql"};
// There is no conflict clause here: a phone that belongs to another user makes the statement fail
// instead of changing 0 rows.
inline constexpr store::Query kSetPhone{"accounts.set_phone", R"sql(
    UPDATE users
    SET phone = :p
    WHERE id = :i)sql"};
inline constexpr store::Query kTouchUser{"accounts.touch_user", R"sql(
    UPDATE users
    SET last_active_at = :n
    WHERE id = :i)sql"};

// SMS counters and codes.
inline constexpr store::Query kCountOne{"accounts.count_one", R"sql(
    INSERT INTO sms_counters (name, used, expires_at)
    VALUES (:k, 1, :e)
    ON CONFLICT (name) DO UPDATE
    SET used = sms_counters.used + 1
    WHERE sms_counters.used < :limit)sql"};
// :e, :e2 and :e3 all receive the end of a cooldown taken now. With now 1000 and an end of 1060, a
// stored end of 1000 or less has run out and one of 1061 or more is impossible without a clock
// step, so both are replaced; 1001 to 1060 still holds and changes 0 rows.
inline constexpr store::Query kTakeCooldown{"accounts.take_cooldown", R"sql(
    INSERT INTO sms_counters (name, used, expires_at)
    VALUES (:k, 1, :e)
    ON CONFLICT (name) DO UPDATE
    SET expires_at = :e2, used = 1
    WHERE sms_counters.expires_at <= :now
        OR sms_counters.expires_at > :e3)sql"};
inline constexpr store::Query kForgetCounters{"accounts.forget_counters", R"sql(
    DELETE FROM sms_counters
    WHERE expires_at < :cut)sql"};
// With the row gone, the next kTakeCooldown simply inserts and succeeds.
inline constexpr store::Query kDropCounter{"accounts.drop_counter", R"sql(
    DELETE FROM sms_counters
    WHERE name = :k)sql"};
// Replaced codes stay as rows, so that someone typing an older code can be told a newer one was
// sent.
inline constexpr store::Query kSupersedeCodes{"accounts.supersede_codes", R"sql(
    UPDATE sms_codes
    SET state = 'superseded'
    WHERE phone = :p
        AND scene = :s
        AND state = 'live')sql"};
// Run after kSupersedeCodes in the same transaction, which leaves the new row as the live one of
// its phone and scene.
inline constexpr store::Query kIssueCode{"accounts.issue_code", R"sql(
    INSERT INTO sms_codes (id, phone, scene, code_hash, created_at, expires_at, attempts, state)
    VALUES (:i, :p, :s, :h, :c, :e, 0, 'live'))sql"};
// A dead code is found by neither kLiveCode nor kSupersededCodes, so typing it counts as a plain
// wrong code.
inline constexpr store::Query kKillCode{"accounts.kill_code", R"sql(
    UPDATE sms_codes
    SET state = 'dead'
    WHERE id = :i)sql"};
// Columns: id, hash, expiry (s), attempts.
inline constexpr store::Query kLiveCode{"accounts.live_code", R"sql(
    SELECT id, code_hash, expires_at, attempts
    FROM sms_codes
    WHERE phone = :p
        AND scene = :s
        AND state = 'live')sql"};
// Columns: id, hash.
inline constexpr store::Query kSupersededCodes{"accounts.superseded_codes", R"sql(
    SELECT id, code_hash
    FROM sms_codes
    WHERE phone = :p
        AND scene = :s
        AND state = 'superseded'
        AND expires_at > :n)sql"};
// State and attempts are tested again at the write, so of two requests with the same correct code
// the second changes 0 rows.
inline constexpr store::Query kUseCode{"accounts.use_code", R"sql(
    UPDATE sms_codes
    SET state = 'used'
    WHERE id = :i
        AND state = 'live'
        AND attempts < :m)sql"};
// The condition stops the count at the limit, even when wrong tries race.
inline constexpr store::Query kCountAttempt{"accounts.count_attempt", R"sql(
    UPDATE sms_codes
    SET attempts = attempts + 1
    WHERE id = :i
        AND attempts < :m)sql"};

// Password tries.
// An update that changes nothing, to lock the row to the transaction.
inline constexpr store::Query kLockTries{"accounts.lock_tries", R"sql(
    UPDATE password_tries
    SET tries = tries
    WHERE name = :k)sql"};
// Columns: tries, blocked until (s), last try (s).
inline constexpr store::Query kTries{"accounts.tries", R"sql(
    SELECT tries, blocked_until, last_at
    FROM password_tries
    WHERE name = :k)sql"};
// Changes 0 rows when another request created the key first; take then goes round again and reads
// that row.
inline constexpr store::Query kFirstTry{"accounts.first_try", R"sql(
    INSERT INTO password_tries (name, tries, blocked_until, last_at)
    VALUES (:k, 1, :b, :n)
    ON CONFLICT (name) DO NOTHING)sql"};
// Counts a try only if the row is still as it was read.
inline constexpr store::Query kNextTry{"accounts.next_try", R"sql(
    UPDATE password_tries
    SET tries = :t, blocked_until = :b, last_at = :n
    WHERE name = :k
        AND tries = :t0
        AND blocked_until = :b0
        AND last_at = :l0)sql"};
// Both conditions are needed: a key whose hold outlasts the forgetting time must keep its row, or
// the hold would end early.
inline constexpr store::Query kForgetTries{"accounts.forget_tries", R"sql(
    DELETE FROM password_tries
    WHERE last_at < :c
        AND blocked_until < :n)sql"};
// Lowers the count only, never below 0; the hold and the time of the last try stay as they are.
inline constexpr store::Query kTakeBackTry{"accounts.take_back_try", R"sql(
    UPDATE password_tries
    SET tries = tries - 1
    WHERE name = :k
        AND tries > 0)sql"};
// Deleting the row drops the hold together with the count.
inline constexpr store::Query kClearTries{"accounts.clear_tries", R"sql(
    DELETE FROM password_tries
    WHERE name = :k)sql"};

// Holds the statements above by address; a new one has to be added here by hand.
inline constexpr const store::Query* kAll[] = {
    &kUserById,  &kUserByPhone, &kPasswordOf,      &kCreateUser,     &kSetPassword,  &kRevokeSessions, &kSetPhone,
    &kTouchUser, &kCountOne,    &kTakeCooldown,    &kForgetCounters, &kDropCounter,  &kSupersedeCodes, &kIssueCode,
    &kKillCode,  &kLiveCode,    &kSupersededCodes, &kUseCode,        &kCountAttempt, &kLockTries,      &kTries,
    &kFirstTry,  &kNextTry,     &kForgetTries,     &kTakeBackTry,    &kClearTries};

}  // namespace tw::backend::accounts::queries
