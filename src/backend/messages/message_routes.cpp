#include "backend/messages/message_routes.hpp"

#include <boost/url/parse.hpp>

#include <cstdio>
#include <string_view>

#include "backend/core/mark_read.hpp"
#include "backend/core/route_guard.hpp"
#include "backend/core/route_values.hpp"
#include "backend/core/sessions.hpp"
#include "backend/http/body.hpp"

namespace tw::backend::messages {

namespace {

constexpr long long kDefaultPage = 30;
constexpr long long kMaxPage = 100;

struct Row {
    long long id = 0;
    std::string kind, title, body;
    std::optional<std::string> link_url;
    long long created_ms = 0;
    std::optional<long long> read_ms;
};

Json to_json(const Row& r) {
    Json o = Json::object();
    o["id"] = r.id;
    o["kind"] = r.kind;
    o["title"] = r.title;
    o["body"] = r.body;
    o["link_url"] = r.link_url ? Json(*r.link_url) : Json(nullptr);
    o["created_at"] = iso_time(r.created_ms);
    o["read_at"] = r.read_ms ? Json(iso_time(*r.read_ms)) : Json(nullptr);
    o["unread"] = !r.read_ms;
    return o;
}

boost::asio::awaitable<Outcome> list_messages(Services& services, Request& request, const SessionUser& user) {
    auto limit = query_integer(request, "limit", kDefaultPage, 1, kMaxPage);
    if (!limit) co_return std::unexpected(limit.error());
    std::optional<PageMark> mark;
    if (auto cursor = request.query_value("cursor"); cursor && !cursor->empty()) {
        mark = parse_page_mark(*cursor);
        if (!mark) co_return std::unexpected(bad_request("query `cursor` is not a page mark"));
    }
    KeysetPage page(*limit);
    auto work = [uid = user.user_id, m = page_start(mark), n = page.rows_to_read()](store::Sql& sql) {
        Row r;
        std::string link;
        long long read_ms = 0;
        soci::indicator link_ind = soci::i_ok, read_ind = soci::i_ok;
        // The row comparison walks the (user, time, id) index.
        soci::statement st =
            (sql.session.prepare << "SELECT id, kind, title, body, link_url, created_ms, read_ms FROM messages"
                                    " WHERE user_id = :u AND (created_ms, id) < (:mc, :mi)"
                                    " ORDER BY created_ms DESC, id DESC LIMIT :n",
             soci::use(uid), soci::use(m.created_ms), soci::use(m.id), soci::use(n), soci::into(r.id),
             soci::into(r.kind), soci::into(r.title), soci::into(r.body), soci::into(link, link_ind),
             soci::into(r.created_ms), soci::into(read_ms, read_ind));
        st.execute(false);
        std::vector<Row> out;
        while (st.fetch()) {
            Row copy = r;
            copy.link_url = store::nullable(link, link_ind);
            if (read_ind != soci::i_null) copy.read_ms = read_ms;
            out.push_back(std::move(copy));
        }
        return out;
    };
    auto rows = must(co_await services.db.read(std::move(work)));
    Json out = Json::object();
    out["messages"] = Json::array();
    for (const auto& r : rows)
        if (page.take(r.created_ms, r.id)) out["messages"].push_back(to_json(r));
    auto next = page.next_mark();
    out["next_cursor"] = next ? Json(std::move(*next)) : Json(nullptr);
    out["has_more"] = page.has_more();
    co_return Reply::json(std::move(out));
}

boost::asio::awaitable<Outcome> unread_count(Services& services, const SessionUser& user) {
    auto work = [uid = user.user_id](store::Sql& sql) {
        long long n = 0;
        sql.session << "SELECT COUNT(*) FROM messages WHERE user_id = :u AND read_ms IS NULL", soci::use(uid),
            soci::into(n);
        return n;
    };
    Json out = Json::object();
    out["unread_count"] = must(co_await services.db.read(std::move(work)));
    co_return Reply::json(std::move(out));
}

constexpr const char* kWelcomeTitle = "欢迎使用 Tidemark";
constexpr const char* kWelcomeBody = "自选股、价格提醒和消息会在你登录的设备间同步。价格提醒触发时，桌面会弹出通知。";

std::vector<store::Migration> migrations() {
    const std::string columns =
        " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " kind TEXT NOT NULL,"
        " title TEXT NOT NULL,"
        " body TEXT NOT NULL,"
        " link_url TEXT,"
        " created_ms BIGINT NOT NULL,"
        " read_ms BIGINT)";
    const std::string index = "CREATE INDEX messages_by_user ON messages (user_id, created_ms, id)";
    const std::string welcome = std::string(
                                    "INSERT INTO messages (user_id, kind, title, body, created_ms) VALUES"
                                    " (NEW.id, 'notice', '") +
                                kWelcomeTitle + "', '" + kWelcomeBody + "', NEW.created_at * 1000)";
    return {
        {"messages/1-messages",
         {"CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT," + columns, index,
          "CREATE TRIGGER users_welcome AFTER INSERT ON users BEGIN " + welcome + "; END"},
         {"CREATE TABLE messages (id BIGSERIAL PRIMARY KEY," + columns, index,
          "CREATE FUNCTION users_welcome() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " + welcome +
              "; RETURN NEW; END $$",
          "CREATE TRIGGER users_welcome AFTER INSERT ON users FOR EACH ROW EXECUTE FUNCTION users_welcome()"}},
    };
}

void register_routes(RouteTable& table, Services& s) {
    add_route(table, s, "GET", "/messages", Guard::BoundSession,
              [&s](Request& r, const SessionUser& u) { return list_messages(s, r, u); });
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

int message_command(int argc, char** argv) {
    auto usage = [](const std::string& why) {
        std::fprintf(stderr,
                     "tidewell-backend message: %s\n"
                     "usage: tidewell-backend message --database D --kind notice|group --title T --body B "
                     "[--link URL] [--user ID]\n",
                     why.c_str());
        return 2;
    };
    std::string database;
    NewMessage m;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return usage(std::string(arg) + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--database")
            database = value;
        else if (arg == "--kind")
            m.kind = value;
        else if (arg == "--title")
            m.title = value;
        else if (arg == "--body")
            m.body = value;
        else if (arg == "--link")
            m.link_url = value;
        else if (arg == "--user")
            m.user_id = value;
        else
            return usage("unknown argument " + std::string(arg));
    }
    if (database.empty()) return usage("--database is required");
    if (m.kind != "notice" && m.kind != "group") return usage("--kind takes notice or group");
    if (m.title.empty() || m.body.empty()) return usage("--title and --body are required");
    if (m.link_url && !is_web_url(*m.link_url)) return usage("--link takes an http or https URL");
    auto db = store::Database::open(database);
    if (!db) {
        std::fprintf(stderr, "tidewell-backend message: %s\n", db.error().c_str());
        return 1;
    }
    if (auto migrated = (*db)->migrate(all_migrations()); !migrated) {
        std::fprintf(stderr, "tidewell-backend message: database migration failed: %s\n",
                     migrated.error().message.c_str());
        return 1;
    }
    auto work = [&](store::Sql& sql) {
        sql.session.begin();
        const long long n = post_message(sql, m, system_now_ms());
        sql.session.commit();
        return n;
    };
    auto sent = (*db)->run_now(work);
    (*db)->close();
    if (!sent) {
        std::fprintf(stderr, "tidewell-backend message: %s\n", sent.error().message.c_str());
        return 1;
    }
    if (m.user_id && *sent == 0) {
        std::fprintf(stderr, "tidewell-backend message: no user %s\n", m.user_id->c_str());
        return 1;
    }
    std::printf("sent to %lld user%s\n", *sent, *sent == 1 ? "" : "s");
    return 0;
}

Family family() { return Family{"messages", migrations, register_routes}; }

}  // namespace tw::backend::messages
