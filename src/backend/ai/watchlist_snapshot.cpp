/*
 * Takes in a user's list of stock codes over PUT, keeps it in two tables and answers lookups on
 * it. The handler checks the whole body before it touches the database, then replaces the list in
 * a single write. The lookup functions take an open Sql, so callers can run them inside their own
 * read or write work.
 */
#include "backend/ai/watchlist_snapshot.hpp"

#include <set>

#include "backend/ai/queries.hpp"
#include "backend/ai/ai_errors.hpp"
#include "backend/core/route_guard.hpp"
#include "backend/http/body.hpp"

namespace tw::backend::ai {

namespace {

constexpr std::size_t kMaxCodes = 50;

boost::asio::awaitable<Outcome> put_snapshot(Services& services, Request& request, const SessionUser& user) {
    auto body = json_body(request, kBadRequest);
    if (!body) co_return std::unexpected(body.error());
    auto codes = body->array("codes");
    if (!codes) co_return std::unexpected(codes.error());
    // The limit counts the entries as sent, before repeats are dropped: 51 copies of one code are
    // refused.
    if ((*codes)->size() > kMaxCodes) co_return std::unexpected(bad_request("field `codes` holds more than 50 codes"));
    std::vector<std::string> list;
    // Repeats are dropped at their first place, because the table's key allows a code once per
    // user. For sh600519, sz000001, sh600519 the list is two codes at positions 0 and 1.
    std::set<std::string> seen;
    for (const Json& c : **codes) {
        if (!c.is_string() || !is_snapshot_code(c.get<std::string>()))
            co_return std::unexpected(bad_request("field `codes` must hold codes such as sh600519"));
        if (seen.insert(c.get<std::string>()).second) list.push_back(c.get<std::string>());
    }
    bool added = false;
    // A missing field and an explicit null both leave the flag false.
    if (const Json* a = body->find("user_added_stock"); a != nullptr && !a->is_null()) {
        if (!a->is_boolean()) co_return std::unexpected(bad_request("field `user_added_stock` must be a boolean"));
        added = a->get<bool>();
    }
    const long long now = services.now_ms();
    const int added_flag = added ? 1 : 0;
    // The clear must come first, or a code kept from the previous list would collide with its old
    // row. An empty list thus leaves the user with no codes. The captured references stay valid
    // because the coroutine waits for the write.
    auto work = [&, uid = user.user_id](store::Sql& sql) {
        sql.exec(queries::kClearCodes, uid);
        for (std::size_t i = 0; i < list.size(); ++i) sql.exec(queries::kAddCode, uid, list[i], i);
        sql.exec(queries::kSnapshot, uid, now, added_flag);
    };
    must(co_await services.db.write(std::move(work)));
    co_return Reply::json(Json::object());
}

}  // namespace

// The length check comes first and keeps substr and the digit loop in range. The market is matched
// in lower case, so "SH600519" fails.
bool is_snapshot_code(const std::string& code) {
    if (code.size() != 8) return false;
    const std::string market = code.substr(0, 2);
    if (market != "sh" && market != "sz" && market != "bj") return false;
    for (std::size_t i = 2; i < 8; ++i)
        if (code[i] < '0' || code[i] > '9') return false;
    return true;
}

std::vector<std::string> snapshot_codes(store::Sql& sql) {
    std::vector<std::string> codes;
    for (auto& [code] : sql.rows<std::string>(queries::kHeldCodes)) codes.push_back(std::move(code));
    return codes;
}

std::vector<std::string> holders_of(store::Sql& sql, const std::string& code) {
    std::vector<std::string> users;
    for (auto& [user] : sql.rows<std::string>(queries::kHolders, code)) users.push_back(std::move(user));
    return users;
}

std::vector<std::string> user_snapshot_codes(store::Sql& sql, const std::string& user_id, int limit) {
    std::vector<std::string> out;
    for (auto& [code] : sql.rows<std::string>(queries::kUserCodes, user_id, limit)) out.push_back(std::move(code));
    return out;
}

// The codes' primary key begins with user_id, so a lookup by code alone, as in holders_of, needs
// the separate index.
std::vector<store::Migration> snapshot_migrations() {
    return {
        {"ai/4-watchlist-snapshots",
         {user_row_table("ai_watchlist_snapshots", R"sql(
             updated_ms BIGINT NOT NULL,
             user_added_stock INTEGER NOT NULL)
         )sql"),
          user_table("ai_watchlist_codes", R"sql(
                  code TEXT NOT NULL,
                  position INTEGER NOT NULL,
                  PRIMARY KEY (user_id, code))
              )sql"),
          "CREATE INDEX ai_watchlist_codes_by_code ON ai_watchlist_codes (code)"},
         {}},
    };
}

void register_snapshot_routes(RouteTable& table, Services& s) {
    add_route(table, s, "PUT", "/ai/watchlist-snapshot", Guard::BoundSession, put_snapshot);
}

}  // namespace tw::backend::ai
