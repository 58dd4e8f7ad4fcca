/*
 * Serves a user's price alert rules under /alerts. A handler that takes a body checks it first,
 * turning a bad field into the family's 400 error, and then does its database work in one read or
 * write call. The statements carry the user's id, so a rule of another user looks the same as a
 * missing one. A rule starts enabled, becomes triggered through a claim, and is armed again by a
 * re-enable or by a patch.
 */
#include "backend/alerts/alert_routes.hpp"

#include <cctype>

#include "backend/alerts/queries.hpp"
#include "backend/core/route_guard.hpp"
#include "backend/core/route_values.hpp"
#include "backend/http/body.hpp"
#include "util/record_json.hpp"

namespace tw::backend::alerts {

namespace {

constexpr std::size_t kMaxCode = 16;
// Compared with size(), which counts bytes: in UTF-8, 200 bytes hold 66 Chinese characters of
// three bytes each.
constexpr std::size_t kMaxNote = 200;
constexpr std::size_t kMaxStamp = 40;
constexpr double kMaxPrice = 1e9;

// One row of alert_rules. The optional members are the columns that may be NULL; triggered_at and
// triggered_price are set together by a claim and cleared together when the rule is enabled.
struct Rule {
    long long id = 0;
    std::string user_id, code, condition, status;
    double target_price = 0;
    std::optional<std::string> triggered_at, note;
    std::optional<double> triggered_price;
    std::string created_at, updated_at;
};

Json to_json(const Rule& r) {
    return Json{{"id", r.id},
                {"user_id", r.user_id},
                {"code", r.code},
                {"condition", r.condition},
                {"target_price", r.target_price},
                {"status", r.status},
                {"triggered_at", util::field_json(r.triggered_at)},
                {"triggered_price", util::field_json(r.triggered_price)},
                {"note", util::field_json(r.note)},
                {"created_at", r.created_at},
                {"updated_at", r.updated_at}};
}

// The rules of a query whose columns are those of queries::kList.
template <class... Args>
std::vector<Rule> rows(store::Sql& sql, const store::Query& query, const Args&... args) {
    std::vector<Rule> out;
    for (auto& row :
         sql.rows<long long, std::string, std::string, std::string, double, std::string, std::optional<std::string>,
                  std::optional<double>, std::optional<std::string>, std::string, std::string>(query, args...)) {
        Rule r;
        // The order must follow the query's column list exactly. Several neighbours are plain
        // strings, so swapping, say, code and condition would still compile and mix up the values.
        std::tie(r.id, r.user_id, r.code, r.condition, r.target_price, r.status, r.triggered_at, r.triggered_price,
                 r.note, r.created_at, r.updated_at) = std::move(row);
        out.push_back(std::move(r));
    }
    return out;
}

// Gives nothing both for an unknown id and for a rule that belongs to someone else.
std::optional<Rule> one(store::Sql& sql, const std::string& user_id, long long id) {
    auto list = rows(sql, queries::kOne, user_id, id);
    if (list.empty()) return std::nullopt;
    return list.front();
}

constexpr std::string_view kBadRequest = "ALERTS_BAD_REQUEST";

ApiError bad(std::string message) {
    return ApiError{400, std::string(kBadRequest), std::move(message), Json::object()};
}
// Keeps only the message of a field reader's error, so the reply carries this family's code and
// status 400.
ApiError bad(const ApiError& e) { return bad(e.message); }
// Also the answer for an id in the path that does not parse, so callers see one kind of "gone".
ApiError not_found() { return ApiError{404, "ALERTS_RULE_NOT_FOUND", "这条提醒已不存在，请刷新列表", Json::object()}; }

// The empty test must precede the look at code[0]. The first character must be a letter or digit,
// so "600519.SH" passes and ".SH" does not. The casts matter because std::isalnum is undefined for
// negative values, which bytes of non-ASCII text can be when char is signed.
bool valid_code(const std::string& code) {
    if (code.empty() || code.size() > kMaxCode || !std::isalnum(static_cast<unsigned char>(code[0]))) return false;
    for (char c : code)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

// Accepts prices above 0 up to and including 1e9. The test for a missing value comes first, so *v
// is read only when there is a number.
std::expected<double, ApiError> read_price(const Fields& f, std::string_view name) {
    auto v = finite_number(f.find(name));
    if (!v || *v <= 0 || *v > kMaxPrice)
        return std::unexpected(bad("field `" + std::string(name) + "` must be a price above 0"));
    return *v;
}

std::expected<std::string, ApiError> read_condition(const Fields& f) {
    auto c = f.text("condition");
    if (!c) return std::unexpected(bad(c.error()));
    if (*c != "above" && *c != "below") return std::unexpected(bad("field `condition` must be \"above\" or \"below\""));
    return *c;
}

// The result has two layers: an error means the field was malformed, while a success holding an
// empty optional means there is no note text.
std::expected<std::optional<std::string>, ApiError> read_note(const Fields& f) {
    auto n = f.optional_text("note");
    if (!n) return std::unexpected(bad(n.error()));
    if (*n && n->value().size() > kMaxNote) return std::unexpected(bad("field `note` is too long"));
    return *n;
}

// For routes whose pattern contains {id}. Text that is not an id gives 404 rather than 400.
std::expected<long long, ApiError> path_id(const Request& request) {
    auto id = parse_id(request.params.at("id"));
    if (!id) return std::unexpected(not_found());
    return *id;
}

boost::asio::awaitable<Outcome> list_rules(Services& services, const SessionUser& user, bool enabled_only) {
    auto work = [id = user.user_id, enabled_only](store::Sql& sql) {
        auto list = rows(sql, queries::kList, id);
        // Drops both disabled and triggered rules. std::erase_if keeps the remaining ones in the
        // query's order, by id.
        if (enabled_only) std::erase_if(list, [](const Rule& r) { return r.status != "enabled"; });
        return list;
    };
    auto list = must(co_await services.db.read(std::move(work)));
    Json out = Json::object();
    out["rules"] = Json::array();
    for (const auto& r : list) out["rules"].push_back(to_json(r));
    co_return Reply::json(std::move(out));
}

Reply one_rule(const Rule& r) {
    Json out = Json::object();
    out["rule"] = to_json(r);
    return Reply::json(std::move(out));
}

// Not a coroutine itself: it passes on the awaitable of list_rules, which differs between the two
// list routes only in the flag.
boost::asio::awaitable<Outcome> list_all_rules(Services& services, const SessionUser& user) {
    return list_rules(services, user, false);
}

boost::asio::awaitable<Outcome> list_enabled_rules(Services& services, const SessionUser& user) {
    return list_rules(services, user, true);
}

// The fields are checked in the order code, price, condition, note, and the first bad one decides
// the error. Nothing is written until all four have passed.
boost::asio::awaitable<Outcome> create_rule(Services& services, Request& request, const SessionUser& user) {
    auto body = json_body(request, kBadRequest);
    if (!body) co_return std::unexpected(body.error());
    const Fields& f = *body;
    auto code = f.text("code");
    if (!code) co_return std::unexpected(bad(code.error()));
    if (!valid_code(*code)) co_return std::unexpected(bad("field `code` is not a security code"));
    auto price = read_price(f, "target_price");
    if (!price) co_return std::unexpected(price.error());
    auto condition = read_condition(f);
    if (!condition) co_return std::unexpected(condition.error());
    auto note = read_note(f);
    if (!note) co_return std::unexpected(note.error());
    const std::string now = iso_time(services.now_ms());
    // The insert and the read back share one write call, so the reply shows the row as stored,
    // including the status the statement sets. The second dereference relies on the row just
    // inserted under the same user and id.
    auto work = [&, uid = user.user_id](store::Sql& sql) {
        const long long id = *sql.value<long long>(queries::kCreate, uid, *code, *condition, *price, *note, now, now);
        return *one(sql, uid, id);
    };
    auto rule = must(co_await services.db.write(std::move(work)));
    co_return one_rule(rule);
}

// Applies a partial edit: it collects the given fields, then in one write call loads the rule,
// lays the changes over it and stores all its editable columns. Fields left out of the patch thus
// keep their stored values.
boost::asio::awaitable<Outcome> update_rule(Services& services, Request& request, const SessionUser& user) {
    auto id = path_id(request);
    if (!id) co_return std::unexpected(id.error());
    auto body = json_body(request, kBadRequest);
    if (!body) co_return std::unexpected(body.error());
    const Fields& f = *body;
    // A patch is {status}, or some of {target_price, condition, note}.
    std::optional<std::string> status;
    std::optional<double> price;
    std::optional<std::string> condition;
    // Needed beside `note`, since an empty optional alone cannot tell an absent field from a note
    // given without text. The first keeps the stored note, the second clears it.
    bool note_given = f.find("note") != nullptr;
    std::optional<std::string> note;
    if (f.find("status") != nullptr) {
        auto s = f.text("status");
        if (!s) co_return std::unexpected(bad(s.error()));
        // "triggered" is refused here, so a patch cannot ask for a hit; claim_trigger records
        // those with their time and price.
        if (*s != "enabled" && *s != "disabled")
            co_return std::unexpected(bad("field `status` must be \"enabled\" or \"disabled\""));
        status = *s;
    }
    if (f.find("target_price") != nullptr) {
        auto p = read_price(f, "target_price");
        if (!p) co_return std::unexpected(p.error());
        price = *p;
    }
    if (f.find("condition") != nullptr) {
        auto c = read_condition(f);
        if (!c) co_return std::unexpected(c.error());
        condition = *c;
    }
    if (note_given) {
        auto n = read_note(f);
        if (!n) co_return std::unexpected(n.error());
        note = *n;
    }
    // Without this test an empty patch would still write the row and move updated_at.
    if (!status && !price && !condition && !note_given) co_return std::unexpected(bad("nothing to change"));
    const std::string now = iso_time(services.now_ms());
    // The old rule is loaded inside the write because the merge and the re-arm test both need its
    // stored values. An empty result becomes the 404 below.
    auto work = [&, uid = user.user_id, id = *id](store::Sql& sql) -> std::optional<Rule> {
        auto before = one(sql, uid, id);
        if (!before) return std::nullopt;
        Rule r = *before;
        if (price) r.target_price = *price;
        if (condition) r.condition = *condition;
        if (note_given) r.note = note;
        // A new target or condition re-arms a rule that fired, so that it can fire again.
        const bool rearm = (price && *price != before->target_price) || (condition && *condition != before->condition);
        // A status in the patch wins over re-arming. For a triggered rule with target 10, a patch
        // to 10.5 enables it, a patch to 10 leaves it triggered, and a patch to 10.5 with status
        // "disabled" disables it. A disabled rule stays disabled when only its target changes.
        if (status)
            r.status = *status;
        else if (rearm && r.status == "triggered")
            r.status = "enabled";
        // An enabled rule carries no hit, whichever way it became enabled. A triggered rule that
        // is disabled keeps the time and price of its last hit.
        if (r.status == "enabled") {
            r.triggered_at.reset();
            r.triggered_price.reset();
        }
        // The arguments follow the placeholders of kUpdate in order, with the id before the user;
        // kOne takes the user first.
        sql.exec(queries::kUpdate, r.condition, r.target_price, r.status, r.note, r.triggered_at, r.triggered_price,
                 now, id, uid);
        return one(sql, uid, id);
    };
    auto rule = must(co_await services.db.write(std::move(work)));
    if (!rule) co_return std::unexpected(not_found());
    co_return one_rule(*rule);
}

boost::asio::awaitable<Outcome> delete_rule(Services& services, Request& request, const SessionUser& user) {
    auto id = path_id(request);
    if (!id) co_return std::unexpected(id.error());
    auto work = [uid = user.user_id, id = *id](store::Sql& sql) { return sql.exec(queries::kDelete, id, uid); };
    // The write gives the number of rows deleted, so deleting the same rule a second time answers
    // 404.
    if (must(co_await services.db.write(std::move(work))) != 1) co_return std::unexpected(not_found());
    co_return Reply::json(Json::object());
}

boost::asio::awaitable<Outcome> re_enable_rule(Services& services, Request& request, const SessionUser& user) {
    auto id = path_id(request);
    if (!id) co_return std::unexpected(id.error());
    const std::string now = iso_time(services.now_ms());
    auto work = [&, uid = user.user_id, id = *id](store::Sql& sql) -> std::optional<Rule> {
        // The statement has no condition on the status, so a rule that is already enabled also
        // succeeds and gets a new updated_at. A count other than 1 means the user has no such
        // rule.
        if (sql.exec(queries::kReEnable, now, id, uid) != 1) return std::nullopt;
        return one(sql, uid, id);
    };
    auto rule = must(co_await services.db.write(std::move(work)));
    if (!rule) co_return std::unexpected(not_found());
    co_return one_rule(*rule);
}

// Records a hit reported by a client. Losing the claim is not an error: the reply is a normal one
// with affected 0, and only a bad body gives 400.
boost::asio::awaitable<Outcome> claim_trigger(Services& services, Request& request, const SessionUser& user) {
    auto body = json_body(request, kBadRequest);
    if (!body) co_return std::unexpected(body.error());
    const Fields& f = *body;
    auto price = read_price(f, "price");
    if (!price) co_return std::unexpected(price.error());
    auto at = f.text("triggered_at");
    if (!at) co_return std::unexpected(bad(at.error()));
    // The time is stored as the text the caller sent, 1 to 40 bytes long, while updated_at comes
    // from the server's clock.
    if (at->empty() || at->size() > kMaxStamp) co_return std::unexpected(bad("field `triggered_at` must be a time"));
    Json out = Json::object();
    const auto id = parse_id(request.params.at("id"));
    // An id that does not parse can match no rule, so it gets the same answer as a lost claim
    // instead of the 404 of the other routes.
    if (!id) {
        out["affected"] = 0;
        co_return Reply::json(std::move(out));
    }
    // The first claim moves the rule out of "enabled", so a second one matches no row and gets 0.
    // A disabled, deleted or foreign rule gives 0 as well.
    out["affected"] =
        must(co_await services.db.write(queries::kClaim, *at, *price, iso_time(services.now_ms()), *id, user.user_id));
    co_return Reply::json(std::move(out));
}

// Deleting a user removes the user's rules through the cascade. The index starts with user_id,
// which kList filters on.
std::vector<store::Migration> migrations() {
    return {keyed_table("alerts/1-rules", "alert_rules", R"sql(
            user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
            code TEXT NOT NULL,
            condition TEXT NOT NULL,
            target_price DOUBLE PRECISION NOT NULL,
            status TEXT NOT NULL,
            triggered_at TEXT,
            triggered_price DOUBLE PRECISION,
            note TEXT,
            created_at TEXT NOT NULL,
            updated_at TEXT NOT NULL)
        )sql",
                        {"CREATE INDEX alert_rules_by_user ON alert_rules (user_id, status)"})};
}

RouteOptions failing_as(const char* code) { return {.internal_code = code}; }

// Each route requires a bound session and names the error code for its own kind of failure; the
// two list routes share one.
void register_routes(RouteTable& table, Services& s) {
    const auto bound = Guard::BoundSession;
    add_route(table, s, "GET", "/alerts", bound, list_all_rules, failing_as("ALERTS_LIST_FAILED"));
    add_route(table, s, "GET", "/alerts/enabled", bound, list_enabled_rules, failing_as("ALERTS_LIST_FAILED"));
    add_route(table, s, "POST", "/alerts", bound, create_rule, failing_as("ALERTS_CREATE_FAILED"));
    add_route(table, s, "PATCH", "/alerts/{id}", bound, update_rule, failing_as("ALERTS_UPDATE_FAILED"));
    add_route(table, s, "DELETE", "/alerts/{id}", bound, delete_rule, failing_as("ALERTS_DELETE_FAILED"));
    add_route(table, s, "POST", "/alerts/{id}/re-enable", bound, re_enable_rule, failing_as("ALERTS_RE_ENABLE_FAILED"));
    add_route(table, s, "POST", "/alerts/{id}/trigger", bound, claim_trigger, failing_as("ALERTS_TRIGGER_FAILED"));
}

}  // namespace

Family family() { return Family{"alerts", migrations, register_routes, queries::kAll}; }

// A missing or foreign rule counts 0 and gives false. The rule id is bound before the user, as the
// statement expects.
bool is_users_rule(store::Sql& sql, const std::string& uid, long long rule_id) {
    return sql.value<long long>(queries::kOwnRule, rule_id, uid).value_or(0) == 1;
}

}  // namespace tw::backend::alerts
