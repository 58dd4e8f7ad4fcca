/*
 * Reads a user's stored chat messages a page at a time and writes a finished question with its
 * answer. The request handler checks the parameters, runs history_page as database work and turns
 * the result into JSON. Rows are read newest first, ordered by time and then id, and reversed just
 * before they are returned. store_exchange relies on the same ordering, since its two rows share
 * one timestamp.
 */
#include "backend/assistant/history.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

#include "backend/assistant/queries.hpp"
#include "backend/core/route_guard.hpp"
#include "backend/core/route_values.hpp"
#include "backend/http/body.hpp"

namespace tw::backend::assistant {

namespace {

constexpr int kDefaultPage = 20;
constexpr int kMaxPage = 100;

boost::asio::awaitable<Outcome> get_history(Services& services, Request& request, const SessionUser& user) {
    auto limit = query_integer(request, "limit", kDefaultPage, 1, kMaxPage);
    if (!limit) co_return std::unexpected(limit.error());
    std::optional<long long> before;
    // An absent parameter leaves the cursor empty, which means the newest page; the fallback of 0
    // lies outside the accepted range and is no real message id.
    if (request.query_value("before")) {
        auto b = query_integer(request, "before", 0, 1, std::numeric_limits<long long>::max());
        if (!b) co_return std::unexpected(b.error());
        before = *b;
    }
    // The lambda holds its own copies of the id, limit and cursor, so the work borrows nothing
    // from this coroutine.
    auto work = [id = user.user_id, n = static_cast<int>(*limit), before](store::Sql& sql) {
        return history_page(sql, id, n, before);
    };
    auto page = must(co_await services.db.read(std::move(work)));
    Json messages = Json::array();
    for (const auto& m : page.messages) messages.push_back(ai::chat_message_json(m));
    Json body = Json::object();
    body["messages"] = std::move(messages);
    body["has_more"] = page.has_more;
    co_return Reply::json(std::move(body));
}

}  // namespace

// Both rows get the same now_ms, so only the id orders them: the question has to be inserted first
// to be listed before its answer. The status describes the answer alone; the question is stored as
// done.
long long store_exchange(store::Sql& sql, const std::string& user_id, const std::string& question,
                         const std::string& answer, const std::string& status, std::int64_t now_ms) {
    ai::insert_chat_message(sql, ai::ChatMessage{0, user_id, "user", "chat", question, "done", now_ms});
    return ai::insert_chat_message(sql, ai::ChatMessage{0, user_id, "assistant", "chat", answer, status, now_ms}).id;
}

HistoryPage history_page(store::Sql& sql, const std::string& user_id, int limit, std::optional<long long> before) {
    HistoryPage page;
    KeysetPage keyset(limit);
    const long long fetch = keyset.rows_to_read();
    std::vector<std::tuple<long long, std::string, std::string, std::string, long long>> found;
    if (before) {
        // Pages are ordered by time, but the client sends only an id, so the message's time is
        // looked up first. For id 41 at time 1000 the next query takes rows before 1000, plus rows
        // at 1000 with an id below 41; comparing time alone would skip or repeat messages of the
        // same millisecond.
        auto at = sql.value<long long>(queries::kMessageTime, *before, user_id);
        // An id that is not one of the user's messages has nothing before it.
        if (!at) return page;
        found = sql.rows<long long, std::string, std::string, std::string, long long>(queries::kHistoryBefore, user_id,
                                                                                      *at, *at, *before, fetch);
    } else {
        found =
            sql.rows<long long, std::string, std::string, std::string, long long>(queries::kHistory, user_id, fetch);
    }
    std::vector<ai::ChatMessage> rows;
    for (auto& [id, role, content, status, created] : found) {
        // Every row read is offered to the keyset, even one that is not kept, because has_more is
        // asked of it after the loop.
        if (!keyset.take(created, id)) continue;
        ai::ChatMessage m;
        m.id = id;
        m.user_id = user_id;
        m.role = std::move(role);
        m.content = std::move(content);
        m.status = std::move(status);
        m.created_ms = created;
        rows.push_back(std::move(m));
    }
    page.has_more = keyset.has_more();
    std::reverse(rows.begin(), rows.end());
    page.messages = std::move(rows);
    return page;
}

void register_history_routes(RouteTable& table, Services& services) {
    add_route(table, services, "GET", "/ai/history", Guard::BoundSession,
              [&services](Request& r, const SessionUser& u) { return get_history(services, r, u); });
}

}  // namespace tw::backend::assistant
