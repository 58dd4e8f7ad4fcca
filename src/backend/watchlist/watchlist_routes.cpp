/*
 * Keeps one JSON list per user and guards it with optimistic locking. A PUT validates its body
 * first, then one database job checks the caller's stamp, writes if it matches and reloads the
 * row, which feeds both the success answer and the 409. The `updated_at` in any of these answers
 * is what the client must send with its next PUT; a PUT without one can only create the list.
 */
#include "backend/watchlist/watchlist_routes.hpp"

#include <algorithm>

#include "backend/core/route_guard.hpp"
#include "backend/core/route_values.hpp"
#include "backend/core/sessions.hpp"
#include "backend/http/body.hpp"
#include "backend/watchlist/queries.hpp"
#include "backend/watchlist/watchlist_entries.hpp"
#include "util/json_dump.hpp"

namespace tw::backend::watchlist {

namespace {

// 1 MiB leaves about 524 bytes for each of the 2000 entries a list may hold.
constexpr std::size_t kPutBodyCap = 1024 * 1024;

struct Stored {
    bool found = false;
    std::string codes = "[]";
    std::string updated_at;
    long long updated_ms = 0;
};

// A user without a row gets the defaults: `found` false and an empty list, so callers need no
// separate error path.
Stored load(store::Sql& sql, const std::string& user_id) {
    auto row = sql.one<std::string, std::string, long long>(queries::kList, user_id);
    if (!row) return Stored{};
    Stored s;
    s.found = true;
    std::tie(s.codes, s.updated_at, s.updated_ms) = std::move(*row);
    return s;
}

Json snapshot(const Stored& s) {
    Json out = Json::object();
    // Parsing with exceptions off gives a discarded value for malformed text; that is not an
    // array, so the answer falls back to an empty list.
    Json codes = Json::parse(s.codes, nullptr, false);
    out["codes"] = codes.is_array() ? std::move(codes) : Json::array();
    // Null tells the client that nothing is stored yet, as opposed to a stored list that is empty.
    out["updated_at"] = s.found ? Json(s.updated_at) : Json(nullptr);
    return out;
}

boost::asio::awaitable<Outcome> get_watchlist(Services& services, const SessionUser& user) {
    auto work = [uid = user.user_id](store::Sql& sql) { return load(sql, uid); };
    co_return Reply::json(snapshot(must(co_await services.db.read(std::move(work)))));
}

// The outcome of the write job: whether this caller's write took effect, and the row as it stands
// afterwards.
struct PutResult {
    bool won = false;
    Stored now;
};

boost::asio::awaitable<Outcome> put_watchlist(Services& services, Request& request, const SessionUser& user) {
    auto body = json_body(request);
    if (!body) co_return std::unexpected(body.error());
    const Fields& fields = *body;
    auto version = fields.integer("schema_version", 0, 1'000'000);
    if (!version) co_return std::unexpected(version.error());
    if (*version != 2)
        co_return std::unexpected(
            ApiError{400, "WATCHLIST_SCHEMA_UNSUPPORTED", "不支持的自选格式版本", Json::object()});
    auto seen = fields.optional_text("updated_at");
    if (!seen) co_return std::unexpected(seen.error());
    auto codes = fields.array("codes");
    if (!codes) co_return std::unexpected(codes.error());
    auto entries = read_entries(**codes);
    if (!entries)
        co_return std::unexpected(
            ApiError{400, "WATCHLIST_INVALID", "自选列表格式错误: " + entries.error(), Json::object()});
    const std::string text = util::dump_json(*entries);
    const std::int64_t now_ms = services.now_ms();

    // `text` and `now_ms` are captured by reference; they live in this coroutine's frame, which
    // outlasts the awaited write.
    auto work = [&, id = user.user_id, seen = *seen](store::Sql& sql) {
        PutResult r;
        long long changed = 0;
        if (!seen) {
            const long long ms = now_ms;
            // An existing row makes the insert change nothing, so a client that missed an earlier
            // list gets a conflict instead of overwriting it.
            changed = sql.exec(queries::kCreate, id, text, iso_time(ms), ms);
        } else {
            Stored before = load(sql, id);
            // The row is loaded first because the new stamp depends on the old `updated_ms`;
            // kReplace repeats the stamp test in its WHERE clause.
            if (before.found && before.updated_at == *seen) {
                // The new stamp is later than the old one even when the clock is not.
                const long long ms = std::max<long long>(now_ms, before.updated_ms + 1);
                // With a stored `updated_ms` of 5000 and a clock at 4990, ms is 5001. The values
                // are passed in the order their names first appear in the statement.
                changed = sql.exec(queries::kReplace, text, iso_time(ms), ms, id, *seen);
            }
        }
        r.won = changed == 1;
        // Reloaded after either outcome, so a losing caller receives the list that beat it.
        r.now = load(sql, id);
        return r;
    };
    auto result = must(co_await services.db.write(std::move(work)));
    if (!result.won) {
        Json extra = snapshot(result.now);
        co_return std::unexpected(ApiError{409, "WATCHLIST_CONFLICT", "云端自选已在其他设备更新", std::move(extra)});
    }
    co_return Reply::json(snapshot(result.now));
}

std::vector<store::Migration> migrations() {
    return {
        {"watchlist/1-lists",
         {user_row_table("watchlists", R"sql(
             codes TEXT NOT NULL,
             updated_at TEXT NOT NULL,
             updated_ms BIGINT NOT NULL)
         )sql")},
         {}},
    };
}

void register_routes(RouteTable& table, Services& services) {
    add_route(table, services, "GET", "/watchlist", Guard::BoundSession, get_watchlist);
    // The body cap applies to PUT alone; both routes use the same guard.
    add_route(table, services, "PUT", "/watchlist", Guard::BoundSession, put_watchlist, {.max_body = kPutBodyCap});
}

}  // namespace

Family family() { return Family{"watchlist", migrations, register_routes, queries::kAll}; }

}  // namespace tw::backend::watchlist
