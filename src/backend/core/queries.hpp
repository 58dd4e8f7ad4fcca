#pragma once
// The statements of users and sessions.
#include "backend/store/database.hpp"

namespace tw::backend::core_queries {

// Columns: user, device, expiry (s), end reason, phone, email.
inline constexpr store::Query kSession{"core.session", R"sql(
    SELECT s.user_id, s.device_id, s.expires_at, s.end_reason, u.phone, u.email
    FROM sessions s
    JOIN users u ON u.id = s.user_id
    WHERE s.token_hash = :h)sql"};
// Locks the user's row for a new session.
inline constexpr store::Query kLockUser{"core.lock_user", R"sql(
    UPDATE users
    SET session_epoch = session_epoch + 1, last_active_at = :now
    WHERE id = :id)sql"};
inline constexpr store::Query kSupersedeOthers{"core.supersede_others", R"sql(
    UPDATE sessions
    SET ended_at = :now, end_reason = 'superseded'
    WHERE user_id = :id
        AND end_reason IS NULL
        AND device_id <> :device)sql"};
inline constexpr store::Query kRevokeSameDevice{"core.revoke_same_device", R"sql(
    UPDATE sessions
    SET ended_at = :now, end_reason = 'revoked'
    WHERE user_id = :id
        AND end_reason IS NULL
        AND device_id = :device)sql"};
inline constexpr store::Query kOpenSession{"core.open_session", R"sql(
    INSERT INTO sessions (token_hash, user_id, device_id, created_at, expires_at)
    VALUES (:h, :u, :d, :c, :e))sql"};

// The users with a session that holds: not ended, not expired at :n (s).
inline constexpr store::Query kSignedInUsers{"core.signed_in_users", R"sql(
    SELECT DISTINCT user_id
    FROM sessions
    WHERE end_reason IS NULL
        AND expires_at > :n
    ORDER BY user_id)sql"};

inline constexpr const store::Query* kAll[] = {&kSession,          &kLockUser,    &kSupersedeOthers,
                                               &kRevokeSameDevice, &kOpenSession, &kSignedInUsers};

}  // namespace tw::backend::core_queries
