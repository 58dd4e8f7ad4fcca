#pragma once
// The statements of the anomaly family.
#include "backend/store/database.hpp"

namespace tw::backend::anomaly::queries {

// A page of one user's notices since a time, below a mark, newest first; the row comparison walks the index.
// Columns: id, code, name, type, summary, day, time (ms), read (ms).
inline constexpr store::Query kPage{
    "anomaly.page",
    "SELECT id, code, name, type, summary, day, created_ms, read_ms FROM anomaly_notices"
    " WHERE user_id = :u AND created_ms >= :s AND (created_ms, id) < (:mc, :mi)"
    " ORDER BY created_ms DESC, id DESC LIMIT :n"};
inline constexpr store::Query kMarkRead{
    "anomaly.mark_read", "UPDATE anomaly_notices SET read_ms = :n WHERE id = :i AND user_id = :u AND read_ms IS NULL"};
// The codes some user holds.
// The summaries of a user's notices of a day, oldest first (the briefings quote them).
inline constexpr store::Query kDayNotices{
    "anomaly.day_notices",
    "SELECT summary FROM anomaly_notices WHERE user_id = :u AND day = :d ORDER BY created_ms, id LIMIT :n"};
// A notice for each user holding the code, once a day per code and type.
inline constexpr store::Query kNotify{
    "anomaly.notify",
    "INSERT INTO anomaly_notices (user_id, code, name, type, summary, day, created_ms)"
    " SELECT user_id, :c, :n, :t, :s, :d, :m FROM ai_watchlist_codes WHERE code = :c2"
    " ON CONFLICT (user_id, code, type, day) DO NOTHING"};

inline constexpr const store::Query* kAll[] = {&kPage, &kMarkRead, &kDayNotices, &kNotify};

}  // namespace tw::backend::anomaly::queries
