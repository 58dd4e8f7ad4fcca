/*
 * Serves the session user's messages over three routes and stores new ones. The list and count
 * handlers pass a lambda to the database's read and build JSON from its result, while marking read
 * goes to a shared helper with this family's statement. migrations creates the table, its index
 * and a trigger that inserts a welcome row along with each new user. post_message works outside
 * the routes, on an Sql its caller supplies. family hands the migrations, routes and statements to
 * the rest of the backend.
 */
#include "backend/messages/message_routes.hpp"

#include <boost/url/parse.hpp>

#include <string_view>

#include "backend/core/mark_read.hpp"
#include "backend/messages/queries.hpp"
#include "backend/core/route_guard.hpp"
#include "backend/core/route_values.hpp"
#include "backend/core/sessions.hpp"
#include "backend/http/body.hpp"
#include "backend/http/reply_text.hpp"

namespace tw::backend::messages {

namespace {

constexpr long long kDefaultPage = 30;
constexpr long long kMaxPage = 100;

// One row of kPage, its fields in the order of that statement's columns. The optionals stand for
// the nullable columns; no read_ms means unread.
struct Row {
    long long id = 0;
    std::string kind, title, body;
    std::optional<std::string> link_url;
    long long created_ms = 0;
    std::optional<long long> read_ms;
};

// A message as the page writes it: {"id", "kind", "title", "body", "link_url", "created_at", "read_at", "unread"}.
void append_message(std::string& out, const Row& r) {
    // Stored text goes through append_json_text, which quotes it; ids are written as bare numbers.
    out += "{\"id\":";
    out += std::to_string(r.id);
    out += ",\"kind\":";
    append_json_text(out, r.kind);
    out += ",\"title\":";
    append_json_text(out, r.title);
    out += ",\"body\":";
    append_json_text(out, r.body);
    out += ",\"link_url\":";
    if (r.link_url)
        append_json_text(out, *r.link_url);
    else
        out += "null";
    out += ",\"created_at\":\"";
    append_iso_time(out, r.created_ms);  // digits and punctuation only
    out += "\",\"read_at\":";
    if (r.read_ms) {
        out += '"';
        append_iso_time(out, *r.read_ms);
        out += '"';
    } else {
        out += "null";
    }
    // Follows from the same read_ms as `read_at`, so the two fields cannot disagree.
    out += r.read_ms ? ",\"unread\":false}" : ",\"unread\":true}";
}

// Refuses a bad limit or cursor before touching the database, then reads the rows below the mark
// and lets KeysetPage decide which of them belong to the page.
boost::asio::awaitable<Outcome> list_messages(Services& services, Request& request, const SessionUser& user) {
    auto limit = query_integer(request, "limit", kDefaultPage, 1, kMaxPage);
    if (!limit) co_return std::unexpected(limit.error());
    auto start = query_page_start(request, "cursor", "query `cursor` is not a page mark");
    if (!start) co_return std::unexpected(start.error());
    KeysetPage page(*limit);
    // Captures by value, so the work holds its own user id and mark wherever it runs.
    auto work = [uid = user.user_id, m = *start, n = page.rows_to_read()](store::Sql& sql) {
        std::vector<Row> out;
        for (auto& row : sql.rows<long long, std::string, std::string, std::string, std::optional<std::string>,
                                  long long, std::optional<long long>>(queries::kPage, uid, m.created_ms, m.id, n)) {
            Row r;
            // The order must match the SELECT list: kind, title and body are all strings, so
            // swapping them would still compile.
            std::tie(r.id, r.kind, r.title, r.body, r.link_url, r.created_ms, r.read_ms) = std::move(row);
            out.push_back(std::move(r));
        }
        return out;
    };
    auto rows = must(co_await services.db.read(std::move(work)));
    // A long page is written as text straight away instead of being made a JSON value first.
    std::string out = "{\"messages\":[";
    // A first guess at the size, not a limit: 30 rows reserve 256 + 30 * 192 = 6016 bytes, and
    // longer text still grows the string.
    out.reserve(256 + rows.size() * 192);
    for (const auto& r : rows) {
        if (!page.take(r.created_ms, r.id)) continue;
        // take has already counted this row, so the first one sees 1 and gets no comma.
        if (page.taken() > 1) out += ',';
        append_message(out, r);
    }
    out += "],\"next_cursor\":";
    if (auto next = page.next_mark())
        append_json_text(out, *next);
    else
        out += "null";
    out += page.has_more() ? ",\"has_more\":true}" : ",\"has_more\":false}";
    co_return Reply::json_text(std::move(out));
}

boost::asio::awaitable<Outcome> unread_count(Services& services, const SessionUser& user) {
    auto work = [uid = user.user_id](store::Sql& sql) {
        return sql.value<long long>(queries::kUnreadCount, uid).value_or(0);
    };
    Json out = Json::object();
    out["unread_count"] = must(co_await services.db.read(std::move(work)));
    co_return Reply::json(std::move(out));
}

// Both texts are pasted between single quotes in the trigger's SQL, so neither may hold a single
// quote, nor `$$`, which would end the PostgreSQL function body.
constexpr const char* kWelcomeTitle = "欢迎使用 Tidemark";
constexpr const char* kWelcomeBody = "自选股、价格提醒和消息会在你登录的设备间同步。价格提醒触发时，桌面会弹出通知。";

std::vector<store::Migration> migrations() {
    const std::string index = "CREATE INDEX messages_by_user ON messages (user_id, created_ms, id)";
    // created_at is scaled from seconds to milliseconds: 1700000000 becomes 1700000000000.
    const std::string welcome = std::string(
                                    "INSERT INTO messages (user_id, kind, title, body, created_ms) VALUES"
                                    " (NEW.id, 'notice', '") +
                                kWelcomeTitle + "', '" + kWelcomeBody + "', NEW.created_at * 1000)";
    // The first statement list is in SQLite's trigger syntax, the second in PostgreSQL's, where
    // the function must exist before the trigger that names it. The columns here leave out `id`,
    // which the queries read, so keyed_table has to supply it.
    return {keyed_table(
        "messages/1-messages", "messages", R"sql(
            user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
            kind TEXT NOT NULL,
            title TEXT NOT NULL,
            body TEXT NOT NULL,
            link_url TEXT,
            created_ms BIGINT NOT NULL,
            read_ms BIGINT)
        )sql",
        {index, "CREATE TRIGGER users_welcome AFTER INSERT ON users BEGIN " + welcome + "; END"},
        {index,
         "CREATE FUNCTION users_welcome() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " + welcome +
             "; RETURN NEW; END $$",
         "CREATE TRIGGER users_welcome AFTER INSERT ON users FOR EACH ROW EXECUTE FUNCTION users_welcome()"})};
}

// The statement matches on user and on unread rows, so another user's id changes nothing and
// marking twice keeps the first read time.
boost::asio::awaitable<Outcome> mark_messages_read(Services& services, Request& request, const SessionUser& user) {
    return mark_rows_read(services, request, user, queries::kMarkRead);
}

void register_routes(RouteTable& table, Services& s) {
    add_route(table, s, "GET", "/messages", Guard::BoundSession, list_messages);
    add_route(table, s, "GET", "/messages/unread-count", Guard::BoundSession, unread_count);
    add_route(table, s, "POST", "/messages/mark-read", Guard::BoundSession, mark_messages_read);
}

}  // namespace

bool is_web_url(const std::string& text) {
    auto url = boost::urls::parse_uri(text);
    if (!url) return false;
    const auto scheme = url->scheme_id();
    return (scheme == boost::urls::scheme::http || scheme == boost::urls::scheme::https) && url->has_authority() &&
           !url->encoded_host().empty();
}

// A link that fails the check is dropped and the message is stored without it. An unknown user id
// selects no row from users, so the result is 0.
long long post_message(store::Sql& sql, const NewMessage& m, std::int64_t now_ms) {
    std::optional<std::string> link = m.link_url && is_web_url(*m.link_url) ? m.link_url : std::nullopt;
    if (m.user_id) return sql.exec(queries::kPostToUser, m.kind, m.title, m.body, link, now_ms, *m.user_id);
    return sql.exec(queries::kPostToAll, m.kind, m.title, m.body, link, now_ms);
}

Family family() { return Family{"messages", migrations, register_routes, queries::kAll}; }

}  // namespace tw::backend::messages
