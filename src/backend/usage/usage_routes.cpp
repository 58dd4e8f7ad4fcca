/*
 * Takes batches of analytics events over POST, stores the well-formed ones and tallies stored
 * events by name. A request goes through body parsing and per-event filtering into one write unit,
 * which counts the sender address's last minute before it inserts anything. That unit returns
 * false to refuse the batch, which becomes a 429, and true once the inserts are done.
 */
#include "backend/usage/usage_routes.hpp"

#include "backend/core/route_guard.hpp"
#include "backend/http/body.hpp"
#include "backend/usage/queries.hpp"
#include "util/json_dump.hpp"

namespace tw::backend::usage {

namespace {

constexpr std::size_t kMaxName = 64;
constexpr std::size_t kMaxId = 64;
constexpr std::size_t kMaxProps = 4096;

struct Event {
    std::string name, ts, anon_id, session_id, props;
};

// Sizes are bytes, not characters: a max of 64 admits 21 three-byte characters. out is assigned
// only on success.
bool text_up_to(const Json& o, const char* key, std::size_t max, std::string& out) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return false;
    const auto& s = it->get_ref<const std::string&>();
    if (s.empty() || s.size() > max) return false;
    out = s;
    return true;
}

// A token that no longer holds makes the events anonymous; it never fails them.
boost::asio::awaitable<Outcome> collect(Services& services, Request& request,
                                        const std::optional<SessionUser>& caller) {
    std::optional<std::string> user_id;
    if (caller) user_id = caller->user_id;
    auto body = json_body(request);
    if (!body) co_return std::unexpected(body.error());
    auto events = body->array("events");
    if (!events) co_return std::unexpected(events.error());
    // Checked on the raw array, so malformed entries count towards this limit though they are
    // dropped below.
    if ((*events)->size() > kMaxEventsPerRequest)
        co_return std::unexpected(ApiError{413, "ANALYTICS_TOO_MANY_EVENTS", "一次最多上传 50 条事件", Json::object()});
    std::vector<Event> list;
    for (const Json& e : **events) {
        Event ev;
        if (!e.is_object() || !text_up_to(e, "event", kMaxName, ev.name) || !text_up_to(e, "ts", kMaxId, ev.ts) ||
            !text_up_to(e, "anon_id", kMaxId, ev.anon_id) || !text_up_to(e, "session_id", kMaxId, ev.session_id))
            continue;  // a malformed event is dropped, the others are kept
        auto props = e.find("props");
        // Missing or non-object props become "{}", which satisfies the NOT NULL column; the size
        // limit applies to the serialized text.
        ev.props = props != e.end() && props->is_object() ? util::dump_json(*props) : "{}";
        if (ev.props.size() > kMaxProps) continue;
        list.push_back(std::move(ev));
    }
    const long long now = services.now_ms();
    // list, user_id and now are captured by reference: they live in this coroutine's frame, which
    // lasts across the co_await below.
    auto work = [&, address = request.peer](store::Sql& sql) {
        // Events stamped later (before the wall clock was set back) do not hold the minute shut.
        const long long recent =
            sql.value<long long>(queries::kRecentFromAddress, address, now - 60'000, now).value_or(0);
        // The batch is taken whole or not at all: 30 recent rows and 40 new events are judged as
        // 70, and reaching the limit exactly is still accepted.
        if (recent + static_cast<long long>(list.size()) > kMaxEventsPerMinute) return false;
        for (const Event& ev : list)
            sql.exec(queries::kRecord, ev.name, ev.ts, ev.anon_id, ev.session_id, user_id, ev.props, address, now);
        return true;
    };
    if (!must(co_await services.db.write(std::move(work))))
        co_return std::unexpected(ApiError{429, "ANALYTICS_RATE_LIMITED", "上传过于频繁，请稍后再试", Json::object()});
    co_return Reply::json(Json::object());
}

std::vector<store::Migration> migrations() {
    // user_id alone may be null, for anonymous events. The first index serves the per-address
    // count, the second the tally by time.
    return {keyed_table("usage/1-events", "usage_events", R"sql(
            event TEXT NOT NULL,
            ts TEXT NOT NULL,
            anon_id TEXT NOT NULL,
            session_id TEXT NOT NULL,
            user_id TEXT,
            props TEXT NOT NULL,
            address TEXT NOT NULL,
            received_ms BIGINT NOT NULL)
        )sql",
                        {"CREATE INDEX usage_events_by_address ON usage_events (address, received_ms)",
                         "CREATE INDEX usage_events_by_time ON usage_events (received_ms)"})};
}

void register_routes(RouteTable& table, Services& s) {
    add_route_any_caller(table, s, "POST", "/analytics/collect",
                         [&s](Request& r, const std::optional<SessionUser>& caller) { return collect(s, r, caller); },
                         {.max_body = 256 * 1024});
}

}  // namespace

// from is inclusive; the most frequent events come first, ties ordered by name.
std::vector<std::pair<std::string, long long>> event_counts(store::Sql& sql, long long from) {
    std::vector<std::pair<std::string, long long>> rows;
    for (auto& [name, n] : sql.rows<std::string, long long>(queries::kCounts, from)) rows.emplace_back(name, n);
    return rows;
}

Family family() { return Family{"usage", migrations, register_routes, queries::kAll}; }

}  // namespace tw::backend::usage
