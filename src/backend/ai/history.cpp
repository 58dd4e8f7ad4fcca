/*
 * Serves the chat history page by page and stores new question and answer pairs. get_history
 * checks the query values and runs history_page inside a database read, then turns the rows into
 * JSON. Pages are cut by the pair (created_ms, id) instead of a row offset, so messages added
 * meanwhile do not shift older pages.
 */
#include "backend/ai/history.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

#include "backend/core/route_guard.hpp"
#include "backend/core/route_values.hpp"
#include "backend/http/body.hpp"

namespace tw::backend::ai {

namespace {

constexpr int kDefaultPage = 20;
constexpr int kMaxPage = 100;

boost::asio::awaitable<Outcome> get_history(Services& services, Request& request, const SessionUser& user) {
    auto limit = query_integer(request, "limit", kDefaultPage, 1, kMaxPage);
    if (!limit) co_return std::unexpected(limit.error());
    std::optional<long long> before;
    // Leaving out `before` asks for the newest page; the fallback of 0 is never used, because the
    // value is read only when present.
    if (request.query_value("before")) {
        auto b = query_integer(request, "before", 0, 1, std::numeric_limits<long long>::max());
        if (!b) co_return std::unexpected(b.error());
        before = *b;
    }
    auto work = [id = user.user_id, n = static_cast<int>(*limit), before](store::Sql& sql) {
        return history_page(sql, id, n, before);
    };
    auto page = must(co_await services.db.read(std::move(work)));
    Json messages = Json::array();
    for (const auto& m : page.messages) messages.push_back(chat_message_json(m));
    Json body = Json::object();
    body["messages"] = std::move(messages);
    body["has_more"] = page.has_more;
    co_return Reply::json(std::move(body));
}

}  // namespace

long long store_exchange(store::Sql& sql, const std::string& user_id, const std::string& question,
                         const std::string& answer, const std::string& status, std::int64_t now_ms) {
    // Both rows get the same time, so the id alone orders them. The question goes in first to get
    // the lower id; the answer's id is returned.
    insert_chat_message(sql, ChatMessage{0, user_id, "user", "chat", question, "done", now_ms});
    return insert_chat_message(sql, ChatMessage{0, user_id, "assistant", "chat", answer, status, now_ms}).id;
}

HistoryPage history_page(store::Sql& sql, const std::string& user_id, int limit, std::optional<long long> before) {
    HistoryPage page;
    KeysetPage keyset(limit);
    const long long fetch = keyset.rows_to_read();
    std::vector<ChatMessage> rows;
    ChatMessage m;
    // The queries do not select the user or the kind: the user is set once here, and kind stays
    // empty in these messages.
    m.user_id = user_id;
    long long created = 0;
    long long at = 0;
    if (before) {
        sql.session << "SELECT created_ms FROM ai_chat_messages WHERE id = :i AND user_id = :u", soci::use(*before),
            soci::use(user_id), soci::into(at);
        // An id that is not one of the user's messages has nothing before it.
        if (!sql.session.got_data()) return page;
    }
    const long long cursor = before.value_or(0);
    // The second half of the condition handles equal times. With ids 7 and 8 both at time 100, a
    // page before 8 still includes 7; comparing times alone would skip it.
    soci::statement st =
        before
            ? (sql.session.prepare << "SELECT id, role, content, status, created_ms FROM ai_chat_messages"
                                      " WHERE user_id = :u AND (created_ms < :c OR (created_ms = :c2 AND id < :i))"
                                      " ORDER BY created_ms DESC, id DESC LIMIT :n",
               soci::into(m.id), soci::into(m.role), soci::into(m.content), soci::into(m.status), soci::into(created),
               soci::use(user_id), soci::use(at), soci::use(at), soci::use(cursor), soci::use(fetch))
            : (sql.session.prepare << "SELECT id, role, content, status, created_ms FROM ai_chat_messages"
                                      " WHERE user_id = :u ORDER BY created_ms DESC, id DESC LIMIT :n",
               soci::into(m.id), soci::into(m.role), soci::into(m.content), soci::into(m.status), soci::into(created),
               soci::use(user_id), soci::use(fetch));
    st.execute();
    // Each fetch overwrites the same m and created, so a kept row is pushed as a copy.
    while (st.fetch()) {
        m.created_ms = created;
        if (keyset.take(created, m.id)) rows.push_back(m);
    }
    page.has_more = keyset.has_more();
    // Rows are read newest first so that LIMIT keeps the latest ones, then turned round so the
    // page runs from oldest to newest.
    std::reverse(rows.begin(), rows.end());
    page.messages = std::move(rows);
    return page;
}

void register_history_routes(RouteTable& table, Services& services) {
    add_route(table, services, "GET", "/ai/history", Guard::BoundSession,
              [&services](Request& r, const SessionUser& u) { return get_history(services, r, u); });
}

}  // namespace tw::backend::ai
