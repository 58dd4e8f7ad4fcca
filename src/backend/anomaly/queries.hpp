#pragma once
// The statements of the anomaly family.
#include "backend/store/database.hpp"

namespace tw::backend::anomaly::queries {

// A page of one user's notices since a time, below a mark, newest first; the row comparison walks the index.
// Columns: id, code, name, type, summary, day, time (ms), read (ms).
inline constexpr store::Query kPage{"anomaly.page", R"sql(
    SELECT id, code, name, type, summary, day, created_ms, read_ms
    FROM anomaly_notices
    WHERE user_id = :u
        AND created_ms >= :s
        AND (created_ms, id) < (:mc, :mi)
    ORDER BY created_ms DESC, id DESC
    LIMIT :n)sql"};
inline constexpr store::Query kMarkRead{"anomaly.mark_read", R"sql(
    UPDATE anomaly_notices
    SET read_ms = :n
    WHERE id = :i
        AND user_id = :u
        AND read_ms IS NULL)sql"};
// The summaries of a user's notices of a day, oldest first (the briefings quote them).
inline constexpr store::Query kDayNotices{"anomaly.day_notices", R"sql(
    SELECT summary
    FROM anomaly_notices
    WHERE user_id = :u
        AND day = :d
    ORDER BY created_ms, id
    LIMIT :n)sql"};
// A user's notice, once a day per code and type.
inline constexpr store::Query kNotify{"anomaly.notify", R"sql(
    INSERT INTO anomaly_notices (user_id, code, name, type, summary, day, created_ms)
    VALUES (:u, :c, :n, :t, :s, :d, :m)
    ON CONFLICT (user_id, code, type, day) DO NOTHING)sql"};

inline constexpr const store::Query* kAll[] = {&kPage, &kMarkRead, &kDayNotices, &kNotify};

}  // namespace tw::backend::anomaly::queries
