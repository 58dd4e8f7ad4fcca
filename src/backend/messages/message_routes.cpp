#include "backend/messages/message_routes.hpp"

#include <boost/url/parse.hpp>

#include <array>
#include <string_view>

#include "backend/core/mark_read.hpp"
#include "backend/core/route_guard.hpp"
#include "backend/core/route_values.hpp"
#include "backend/core/sessions.hpp"
#include "backend/http/body.hpp"
#include "backend/http/reply_text.hpp"
#include "backend/store/pg_reads.hpp"

namespace tw::backend::messages {

namespace {

constexpr long long kDefaultPage = 30;
constexpr long long kMaxPage = 100;

// A page written as the reply's text while its rows are fetched: {"messages": [...] and, once closed,
// "next_cursor" and "has_more"}.
class PageText {
public:
    explicit PageText(long long limit) : page_(limit) {
        text_.reserve(256 + static_cast<std::size_t>(limit) * 192);
        text_ += "{\"messages\":[";
    }

    // A message as the page writes it: {"id", "kind", "title", "body", "link_url", "created_at", "read_at", "unread"}.
    void add(long long id, std::string_view kind, std::string_view title, std::string_view body,
             const std::string_view* link_url, long long created_ms, std::optional<long long> read_ms) {
        if (!page_.take(created_ms, id)) return;
        if (page_.taken() > 1) text_ += ',';
        text_ += "{\"id\":";
        text_ += std::to_string(id);
        text_ += ",\"kind\":";
        append_json_text(text_, kind);
        text_ += ",\"title\":";
        append_json_text(text_, title);
        text_ += ",\"body\":";
        append_json_text(text_, body);
        text_ += ",\"link_url\":";
        if (link_url)
            append_json_text(text_, *link_url);
        else
            text_ += "null";
        text_ += ",\"created_at\":\"";
        append_iso_time(text_, created_ms);  // digits and punctuation only
        text_ += "\",\"read_at\":";
        if (read_ms) {
            text_ += '"';
            append_iso_time(text_, *read_ms);
            text_ += '"';
        } else {
            text_ += "null";
        }
        text_ += read_ms ? ",\"unread\":false}" : ",\"unread\":true}";
    }

    long long rows_to_read() const { return page_.rows_to_read(); }

    std::string close() && {
        text_ += "],\"next_cursor\":";
        if (auto next = page_.next_mark())
            append_json_text(text_, *next);
        else
            text_ += "null";
        text_ += page_.has_more() ? ",\"has_more\":true}" : ",\"has_more\":false}";
        return std::move(text_);
    }

private:
    KeysetPage page_;
    std::string text_;
};

// A page of one user's messages below a mark, newest first; the row comparison walks the (user, time, id) index.
// Columns: id, kind, title, body, link, time, read.
struct UserPageQuery {
    store::SqliteStatement st;
    explicit UserPageQuery(soci::session& session)
        : st(session,
             "SELECT id, kind, title, body, link_url, created_ms, read_ms FROM messages"
             " WHERE user_id = ?1 AND (created_ms, id) < (?2, ?3) ORDER BY created_ms DESC, id DESC LIMIT ?4") {}
};

// The caller's session and the page in one statement (one round trip, one snapshot): a row for the session, when
// there is one, with what judge_session reads of it, joined to the page's rows, which it holds only for a session
// that passes for a bound user (without them, one row with no message). Parameters: token hash, now (s), mark
// time, mark id, rows. Columns: end reason, expiry, phone; id, kind, title, body, link, time, read. The session
// is one row at most (its hash is the key), so the rows come in the page's order.
constexpr store::PgStatement kSessionPage{
    "session_page",
    "SELECT s.end_reason, s.expires_at, u.phone, m.id, m.kind, m.title, m.body, m.link_url, m.created_ms, m.read_ms"
    " FROM sessions s JOIN users u ON u.id = s.user_id LEFT JOIN LATERAL ("
    "SELECT id, kind, title, body, link_url, created_ms, read_ms FROM messages"
    " WHERE user_id = s.user_id AND s.end_reason IS NULL AND s.expires_at > CAST($2 AS BIGINT)"
    " AND u.phone IS NOT NULL AND (created_ms, id) < (CAST($3 AS BIGINT), CAST($4 AS BIGINT))"
    " ORDER BY created_ms DESC, id DESC LIMIT CAST($5 AS BIGINT)) m ON TRUE"
    " WHERE s.token_hash = $1"};

// On SQLite, where a read costs no round trip and one compound statement costs more than its two parts (its
// ORDER BY sorts the page again), the session and the page are two kept statements in one read; the page's rows
// are written from where the engine holds them.
boost::asio::awaitable<Outcome> sqlite_page(Services& services, Request& request, std::optional<PageMark> mark,
                                            long long limit) {
    auto work = [m = page_start(mark), limit](store::Sql& sql, const SessionUser& user) {
        PageText page(limit);
        auto& st = sql.prepared<UserPageQuery>().st;
        st.bind(0, user.user_id);
        st.bind(1, m.created_ms);
        st.bind(2, m.id);
        st.bind(3, page.rows_to_read());
        st.each_row([&] {
            const std::string_view link = st.text(4);
            page.add(st.integer(0), st.text(1), st.text(2), st.text(3), st.is_null(4) ? nullptr : &link, st.integer(5),
                     st.is_null(6) ? std::nullopt : std::optional<long long>(st.integer(6)));
        });
        return std::move(page).close();
    };
    auto text = co_await run_as_bound_user(services, request, std::move(work));
    if (!text) co_return std::unexpected(std::move(text.error()));
    co_return Reply::json_text(std::move(*text));
}

// On PostgreSQL the one statement is read on the request's own thread (no hand-off to a database thread).
boost::asio::awaitable<Outcome> postgres_page(Services& services, Request& request, std::optional<PageMark> mark,
                                              long long limit) {
    auto hash = bearer_hash(request);
    if (!hash) co_return std::unexpected(hash.error());
    const std::int64_t now_s = services.now_s();
    const PageMark m = page_start(mark);
    const auto now_text = std::to_string(now_s), mark_ms = std::to_string(m.created_ms), mark_id = std::to_string(m.id),
               rows = std::to_string(KeysetPage(limit).rows_to_read());
    const std::array<std::string_view, 5> params{*hash, now_text, mark_ms, mark_id, rows};
    auto result = must(co_await services.db.postgres_reads().query(kSessionPage, params));
    SessionRow session;
    if (result.rows() > 0) {
        session.found = true;
        if (!result.is_null(0, 0)) session.end_reason = std::string(result.text(0, 0));
        session.user.expires_at = result.integer(0, 1);
        if (!result.is_null(0, 2)) session.user.phone = std::string(result.text(0, 2));
    }
    if (auto user = judge_session(std::move(session), now_s, true); !user) co_return std::unexpected(user.error());
    PageText page(limit);
    for (int r = 0; r < result.rows(); ++r) {
        if (result.is_null(r, 3)) continue;  // the session's row without a message
        const std::string_view link = result.text(r, 7);
        page.add(result.integer(r, 3), result.text(r, 4), result.text(r, 5), result.text(r, 6),
                 result.is_null(r, 7) ? nullptr : &link, result.integer(r, 8),
                 result.is_null(r, 9) ? std::nullopt : std::optional<long long>(result.integer(r, 9)));
    }
    co_return Reply::json_text(std::move(page).close());
}

boost::asio::awaitable<Outcome> list_messages(Services& services, Request& request) {
    // A bad query is answered after the session's check, so that a good request checks the session and reads its
    // page in one read.
    std::optional<ApiError> refused;
    auto limit = query_integer(request, "limit", kDefaultPage, 1, kMaxPage);
    if (!limit) refused = limit.error();
    std::optional<PageMark> mark;
    if (auto cursor = request.query_value("cursor"); !refused && cursor && !cursor->empty()) {
        mark = parse_page_mark(*cursor);
        if (!mark) refused = bad_request("query `cursor` is not a page mark");
    }
    if (refused) {
        auto user = co_await authenticate_bound(services, request);
        if (!user) co_return std::unexpected(user.error());
        co_return std::unexpected(std::move(*refused));
    }
    if (services.db.engine() == store::Engine::Sqlite) co_return co_await sqlite_page(services, request, mark, *limit);
    co_return co_await postgres_page(services, request, mark, *limit);
}

boost::asio::awaitable<Outcome> unread_count(Services& services, const SessionUser& user) {
    auto work = [uid = user.user_id](store::Sql& sql) {
        long long n = 0;
        sql.session << "SELECT COUNT(*) FROM messages WHERE user_id = :u AND read_ms IS NULL", soci::use(uid),
            soci::into(n);
        return n;
    };
    Json out = Json::object();
    out["unread_count"] = must(co_await services.db.run(std::move(work)));
    co_return Reply::json(std::move(out));
}

constexpr const char* kWelcomeTitle = "欢迎使用 Tidemark";
constexpr const char* kWelcomeBody = "自选股、价格提醒和消息会在你登录的设备间同步。价格提醒触发时，桌面会弹出通知。";

std::vector<store::Migration> migrations() {
    const std::string index = "CREATE INDEX messages_by_user ON messages (user_id, created_ms, id)";
    const std::string welcome = std::string(
                                    "INSERT INTO messages (user_id, kind, title, body, created_ms) VALUES"
                                    " (NEW.id, 'notice', '") +
                                kWelcomeTitle + "', '" + kWelcomeBody + "', NEW.created_at * 1000)";
    return {keyed_table(
        "messages/1-messages", "messages",
        " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " kind TEXT NOT NULL,"
        " title TEXT NOT NULL,"
        " body TEXT NOT NULL,"
        " link_url TEXT,"
        " created_ms BIGINT NOT NULL,"
        " read_ms BIGINT)",
        {index, "CREATE TRIGGER users_welcome AFTER INSERT ON users BEGIN " + welcome + "; END"},
        {index,
         "CREATE FUNCTION users_welcome() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " + welcome +
             "; RETURN NEW; END $$",
         "CREATE TRIGGER users_welcome AFTER INSERT ON users FOR EACH ROW EXECUTE FUNCTION users_welcome()"})};
}

void register_routes(RouteTable& table, Services& s) {
    // The page checks its session in the read of its rows.
    table.add("GET", "/messages", [&s](Request& r) { return list_messages(s, r); });
    add_route(table, s, "GET", "/messages/unread-count", Guard::BoundSession,
              [&s](Request&, const SessionUser& u) { return unread_count(s, u); });
    add_route(table, s, "POST", "/messages/mark-read", Guard::BoundSession,
              [&s](Request& r, const SessionUser& u) { return mark_rows_read(s, r, u, "messages"); });
}

}  // namespace

bool is_web_url(const std::string& text) {
    auto url = boost::urls::parse_uri(text);
    if (!url) return false;
    const auto scheme = url->scheme_id();
    return (scheme == boost::urls::scheme::http || scheme == boost::urls::scheme::https) && url->has_authority() &&
           !url->encoded_host().empty();
}

long long post_message(store::Sql& sql, const NewMessage& m, std::int64_t now_ms) {
    const long long now = now_ms;
    std::optional<std::string> link = m.link_url && is_web_url(*m.link_url) ? m.link_url : std::nullopt;
    std::string link_text = link.value_or("");
    soci::indicator link_ind = link ? soci::i_ok : soci::i_null;
    if (m.user_id) {
        soci::statement st =
            (sql.session.prepare << "INSERT INTO messages (user_id, kind, title, body, link_url, created_ms)"
                                    " SELECT id, :k, :t, :b, :l, :c FROM users WHERE id = :u",
             soci::use(m.kind), soci::use(m.title), soci::use(m.body), soci::use(link_text, link_ind), soci::use(now),
             soci::use(*m.user_id));
        return store::Sql::changed(st);
    }
    soci::statement st =
        (sql.session.prepare << "INSERT INTO messages (user_id, kind, title, body, link_url, created_ms)"
                                " SELECT id, :k, :t, :b, :l, :c FROM users",
         soci::use(m.kind), soci::use(m.title), soci::use(m.body), soci::use(link_text, link_ind), soci::use(now));
    return store::Sql::changed(st);
}

Family family() { return Family{"messages", migrations, register_routes}; }

}  // namespace tw::backend::messages
