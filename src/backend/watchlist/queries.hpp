#pragma once
// The statements of the watchlist family.
#include "backend/store/database.hpp"

namespace tw::backend::watchlist::queries {

// Columns: codes (JSON text), stamp, stamp (ms).
inline constexpr store::Query kList{"watchlist.list", R"sql(
    SELECT codes, updated_at, updated_ms
    FROM watchlists
    WHERE user_id = :u)sql"};
inline constexpr store::Query kCreate{"watchlist.create", R"sql(
    INSERT INTO watchlists (user_id, codes, updated_at, updated_ms)
    VALUES (:u, :c, :a, :m)
    ON CONFLICT (user_id) DO NOTHING)sql"};
// Replaces the list only when it still has the stamp the caller saw.
inline constexpr store::Query kReplace{"watchlist.replace", R"sql(
    UPDATE watchlists
    SET codes = :c, updated_at = :a, updated_ms = :m
    WHERE user_id = :u
        AND updated_at = :s)sql"};

inline constexpr const store::Query* kAll[] = {&kList, &kCreate, &kReplace};

}  // namespace tw::backend::watchlist::queries
