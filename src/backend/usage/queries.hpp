/*
 * Counts one address's recent rows, inserts events and tallies them by name in usage_events;
 * parameters bind by position, so callers pass arguments in placeholder order.
 */
#pragma once
// The statements of the usage family.
#include "backend/store/database.hpp"

namespace tw::backend::usage::queries {

// The window leaves out :s and includes :n, so :s = n - 60000 covers exactly 60000 millisecond
// stamps.
inline constexpr store::Query kRecentFromAddress{"usage.recent_from_address", R"sql(
    SELECT COUNT(*)
    FROM usage_events
    WHERE address = :a
        AND received_ms > :s
        AND received_ms <= :n)sql"};
inline constexpr store::Query kRecord{"usage.record", R"sql(
    INSERT INTO usage_events (event, ts, anon_id, session_id, user_id, props, address, received_ms)
    VALUES (:e, :t, :a, :s, :u, :p, :ad, :r))sql"};
// Columns: event, count.
inline constexpr store::Query kCounts{"usage.counts", R"sql(
    SELECT event, COUNT(*)
    FROM usage_events
    WHERE received_ms >= :f
    GROUP BY event
    ORDER BY COUNT(*) DESC, event)sql"};

inline constexpr const store::Query* kAll[] = {&kRecentFromAddress, &kRecord, &kCounts};

}  // namespace tw::backend::usage::queries
