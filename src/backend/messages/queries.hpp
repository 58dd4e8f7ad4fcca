#pragma once
// The statements of the messages family.
#include "backend/store/database.hpp"

namespace tw::backend::messages::queries {

// A page of one user's messages below a mark, newest first; the row comparison walks the (user, time, id) index.
// Columns: id, kind, title, body, link, time (ms), read (ms).
inline constexpr store::Query kPage{"messages.page", R"sql(
    SELECT id, kind, title, body, link_url, created_ms, read_ms
    FROM messages
    WHERE user_id = :u
        AND (created_ms, id) < (:mc, :mi)
    ORDER BY created_ms DESC, id DESC
    LIMIT :n)sql"};
inline constexpr store::Query kUnreadCount{"messages.unread_count", R"sql(
    SELECT COUNT(*)
    FROM messages
    WHERE user_id = :u
        AND read_ms IS NULL)sql"};
inline constexpr store::Query kMarkRead{"messages.mark_read", R"sql(
    UPDATE messages
    SET read_ms = :n
    WHERE id = :i
        AND user_id = :u
        AND read_ms IS NULL)sql"};
inline constexpr store::Query kPostToUser{"messages.post_to_user", R"sql(
    INSERT INTO messages (user_id, kind, title, body, link_url, created_ms)
    SELECT id, :k, :t, :b, :l, :c
    FROM users
    WHERE id = :u)sql"};
inline constexpr store::Query kPostToAll{"messages.post_to_all", R"sql(
    INSERT INTO messages (user_id, kind, title, body, link_url, created_ms)
    SELECT id, :k, :t, :b, :l, :c
    FROM users)sql"};

inline constexpr const store::Query* kAll[] = {&kPage, &kUnreadCount, &kMarkRead, &kPostToUser, &kPostToAll};

}  // namespace tw::backend::messages::queries
