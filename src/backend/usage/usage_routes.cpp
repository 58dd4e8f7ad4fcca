#include "backend/usage/usage_routes.hpp"

#include <cstdio>
#include <string_view>

#include "backend/core/route_guard.hpp"
#include "backend/core/route_values.hpp"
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
    auto body = json_object_body(request);
    if (!body) co_return std::unexpected(body.error());
    auto events = Fields(*body).array("events");
    if (!events) co_return std::unexpected(events.error());
    if ((*events)->size() > kMaxEventsPerRequest)
        co_return std::unexpected(ApiError{413, "ANALYTICS_TOO_MANY_EVENTS", "一次最多上传 50 条事件", Json::object()});
    std::vector<Event> list;
    for (const Json& e : **events) {
        Event ev;
        if (!e.is_object() || !text_up_to(e, "event", kMaxName, ev.name) || !text_up_to(e, "ts", kMaxId, ev.ts) ||
            !text_up_to(e, "anon_id", kMaxId, ev.anon_id) || !text_up_to(e, "session_id", kMaxId, ev.session_id))
            continue;  // a malformed event is dropped, the others are kept
        auto props = e.find("props");
        ev.props = props != e.end() && props->is_object() ? util::dump_json(*props) : "{}";
        if (ev.props.size() > kMaxProps) continue;
        list.push_back(std::move(ev));
    }
    const long long now = services.now_ms();
    auto work = [&, address = request.peer](store::Sql& sql) {
        // Events stamped later (before the wall clock was set back) do not hold the minute shut.
        const long long recent =
            sql.value<long long>(queries::kRecentFromAddress, address, now - 60'000, now).value_or(0);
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
    const std::string columns =
        " event TEXT NOT NULL,"
        " ts TEXT NOT NULL,"
        " anon_id TEXT NOT NULL,"
        " session_id TEXT NOT NULL,"
        " user_id TEXT,"
        " props TEXT NOT NULL,"
        " address TEXT NOT NULL,"
        " received_ms BIGINT NOT NULL)";
    const std::string by_address = "CREATE INDEX usage_events_by_address ON usage_events (address, received_ms)";
    const std::string by_time = "CREATE INDEX usage_events_by_time ON usage_events (received_ms)";
    return {
        {"usage/1-events",
         {"CREATE TABLE usage_events (id INTEGER PRIMARY KEY AUTOINCREMENT," + columns, by_address, by_time},
         {"CREATE TABLE usage_events (id BIGSERIAL PRIMARY KEY," + columns, by_address, by_time}},
    };
}

void register_routes(RouteTable& table, Services& s) {
    RouteOptions o;
    o.max_body = 256 * 1024;
    add_route_any_caller(
        table, s, "POST", "/analytics/collect",
        [&s](Request& r, const std::optional<SessionUser>& caller) { return collect(s, r, caller); }, o);
}

}  // namespace

int analytics_command(int argc, char** argv) {
    auto usage = [](const std::string& why) {
        std::fprintf(stderr,
                     "tidewell-backend analytics: %s\nusage: tidewell-backend analytics --database D --since DAY\n",
                     why.c_str());
        return 2;
    };
    std::string database, since;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return usage(std::string(arg) + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--database")
            database = value;
        else if (arg == "--since")
            since = value;
        else
            return usage("unknown argument " + std::string(arg));
    }
    if (database.empty()) return usage("--database is required");
    auto start = china_day_start(since);
    if (!start) return usage("--since takes a day YYYY-MM-DD");
    auto db = store::Database::open(database);
    if (!db) {
        std::fprintf(stderr, "tidewell-backend analytics: %s\n", db.error().c_str());
        return 1;
    }
    if (auto migrated = (*db)->migrate(all_migrations()); !migrated) {
        std::fprintf(stderr, "tidewell-backend analytics: database migration failed: %s\n",
                     migrated.error().message.c_str());
        return 1;
    }
    auto work = [from = static_cast<long long>(*start)](store::Sql& sql) {
        std::vector<std::pair<std::string, long long>> rows;
        for (auto& [name, n] : sql.rows<std::string, long long>(queries::kCounts, from)) rows.emplace_back(name, n);
        return rows;
    };
    auto rows = (*db)->run_now(work);
    (*db)->close();
    if (!rows) {
        std::fprintf(stderr, "tidewell-backend analytics: %s\n", rows.error().message.c_str());
        return 1;
    }
    for (const auto& [name, n] : *rows) std::printf("%s\t%lld\n", name.c_str(), n);
    return 0;
}

Family family() { return Family{"usage", migrations, register_routes, queries::kAll}; }

}  // namespace tw::backend::usage
