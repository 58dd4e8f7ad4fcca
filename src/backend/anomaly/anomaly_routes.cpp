/*
 * Lets a user page through stored anomaly notices, newest window first set by a number of days,
 * and mark them read. It also defines the table that the producer fills and gives other code the
 * summaries of one day. Listing works with a mark made of creation time and id, which the client
 * sends back to get the next page.
 */
#include "backend/anomaly/anomaly_routes.hpp"

#include "backend/anomaly/queries.hpp"
#include "backend/core/mark_read.hpp"
#include "backend/core/route_guard.hpp"
#include "backend/core/route_values.hpp"
#include "backend/http/body.hpp"

namespace tw::backend::anomaly {

namespace {

constexpr long long kDefaultDays = 30;
constexpr long long kMaxDays = 90;
constexpr long long kDefaultPage = 100;
constexpr long long kMaxPage = 200;

// A notice as listed. An empty read_ms means it is unread, and to_json derives both `unread` and
// `read_at` from it, so the two cannot disagree.
struct Row {
    long long id = 0;
    std::string code, name, type, summary, day;
    long long created_ms = 0;
    std::optional<long long> read_ms;
};

Json to_json(const Row& r) {
    return Json{{"id", r.id},
                {"code", r.code},
                {"name", r.name},
                {"type", r.type},
                {"summary", r.summary},
                {"day", r.day},
                {"created_at", iso_time(r.created_ms)},
                {"unread", !r.read_ms},
                {"read_at", r.read_ms ? Json(iso_time(*r.read_ms)) : Json(nullptr)}};
}

boost::asio::awaitable<Outcome> list_notices(Services& services, Request& request, const SessionUser& user) {
    auto days = query_integer(request, "days", kDefaultDays, 1, kMaxDays);
    if (!days) co_return std::unexpected(days.error());
    auto limit = query_integer(request, "limit", kDefaultPage, 1, kMaxPage);
    if (!limit) co_return std::unexpected(limit.error());
    auto start = query_page_start(request, "before", "query `before` is not a paging mark");
    if (!start) co_return std::unexpected(start.error());
    // The window holds today and the days before it, in China time.
    const std::string since_day = china_day(services.now_ms() - (*days - 1) * kDayMs);
    // Moves the limit back to the start of that day, so the first day counts in full. With days 1
    // nothing is subtracted and the window starts at today's midnight; with 30, 29 days are
    // subtracted.
    const long long since_ms = *china_day_start(since_day);
    KeysetPage page(*limit);
    // The mark needs the id beside the time because notices written by one poll share the same
    // created_ms; the time alone could not separate them at a page border.
    auto work = [uid = user.user_id, m = *start, since_ms, n = page.rows_to_read()](store::Sql& sql) {
        std::vector<Row> out;
        for (auto& row : sql.rows<long long, std::string, std::string, std::string, std::string, std::string, long long,
                                  std::optional<long long>>(queries::kPage, uid, since_ms, m.created_ms, m.id, n)) {
            Row r;
            // The order must match the columns of kPage; the five strings in a row would swap
            // without a compile error.
            std::tie(r.id, r.code, r.name, r.type, r.summary, r.day, r.created_ms, r.read_ms) = std::move(row);
            out.push_back(std::move(r));
        }
        return out;
    };
    auto rows = must(co_await services.db.read(std::move(work)));
    Json out = Json::object();
    out["alerts"] = Json::array();
    for (const auto& r : rows)
        if (page.take(r.created_ms, r.id)) out["alerts"].push_back(to_json(r));
    // Read after the loop, since the page learns from take which rows were offered. Rows that take
    // refuses are left out of the reply.
    out["has_more"] = page.has_more();
    auto next = page.next_mark();
    // Null tells the client that there is no mark to continue from.
    out["next_before"] = next ? Json(std::move(*next)) : Json(nullptr);
    out["since_day"] = since_day;
    co_return Reply::json(std::move(out));
}

// The index holds user, time and id in that order, the same values the list query is given for its
// window and mark. read_ms may be NULL, which stands for unread.
std::vector<store::Migration> migrations() {
    return {keyed_table("anomaly/1-notices", "anomaly_notices", R"sql(
            user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
            code TEXT NOT NULL,
            name TEXT NOT NULL,
            type TEXT NOT NULL,
            summary TEXT NOT NULL,
            day TEXT NOT NULL,
            created_ms BIGINT NOT NULL,
            read_ms BIGINT,
            UNIQUE (user_id, code, type, day))
        )sql",
                        {"CREATE INDEX anomaly_notices_by_user ON anomaly_notices (user_id, created_ms, id)"})};
}

// The shared helper does the work; this family supplies only its own statement.
boost::asio::awaitable<Outcome> mark_notices_read(Services& services, Request& request, const SessionUser& user) {
    return mark_rows_read(services, request, user, queries::kMarkRead);
}

void register_routes(RouteTable& table, Services& s) {
    add_route(table, s, "GET", "/anomaly/alerts", Guard::BoundSession, list_notices);
    add_route(table, s, "POST", "/anomaly/mark-read", Guard::BoundSession, mark_notices_read);
}

}  // namespace

Family family() { return Family{"anomaly", migrations, register_routes, queries::kAll}; }

// The day is compared with stored text that the producer made with china_day, so callers must pass
// the same form. At most `limit` summaries are asked for, and a day without notices gives an empty
// list.
std::vector<std::string> day_notice_summaries(store::Sql& sql, const std::string& user_id, const std::string& day,
                                              int limit) {
    std::vector<std::string> out;
    for (auto& [summary] : sql.rows<std::string>(queries::kDayNotices, user_id, day, limit))
        out.push_back(std::move(summary));
    return out;
}

}  // namespace tw::backend::anomaly
