#include "backend/messages/message_routes.hpp"

#include <boost/url/parse.hpp>

#include <cstdio>
#include <limits>
#include <string_view>

#include "backend/core/route_values.hpp"
#include "backend/core/sessions.hpp"
#include "backend/http/body.hpp"
#include "backend/http/reply_text.hpp"

namespace tw::backend::messages {

namespace {

constexpr long long kDefaultPage = 30;
constexpr long long kMaxPage = 100;
constexpr std::size_t kMaxMarkIds = 500;

struct Row {
    long long id = 0;
    std::string kind, title, body;
    std::optional<std::string> link_url;
    long long created_ms = 0;
    std::optional<long long> read_ms;
};

// A message as the page writes it: {"id", "kind", "title", "body", "link_url", "created_at", "read_at", "unread"}.
void append_message(std::string& out, const Row& r) {
    out += "{\"id\":";
    out += std::to_string(r.id);
    out += ",\"kind\":";
    append_json_text(out, r.kind);
    out += ",\"title\":";
    append_json_text(out, r.title);
    out += ",\"body\":";
    append_json_text(out, r.body);
    out += ",\"link_url\":";
    if (r.link_url) append_json_text(out, *r.link_url);
    else out += "null";
    out += ",\"created_at\":\"";
    out += iso_time(r.created_ms);  // digits and punctuation only
    out += "\",\"read_at\":";
    if (r.read_ms) {
        out += '"';
        out += iso_time(*r.read_ms);
        out += '"';
    } else {
        out += "null";
    }
    out += r.read_ms ? ",\"unread\":false}" : ",\"unread\":true}";
}

// A page of a user's messages below a mark, newest first; the row comparison walks the (user, time, id) index.
struct PageQuery {
    std::string user_id;
    long long mark_ms = 0, mark_id = 0, n = 0;
    Row r;
    std::string link;
    long long read_ms = 0;
    soci::indicator link_ind = soci::i_ok, read_ind = soci::i_ok;
    soci::statement st;

    explicit PageQuery(soci::session& session)
        : st((session.prepare << "SELECT id, kind, title, body, link_url, created_ms, read_ms FROM messages"
                                 " WHERE user_id = :u AND (created_ms, id) < (:mc, :mi)"
                                 " ORDER BY created_ms DESC, id DESC LIMIT :n",
              soci::use(user_id), soci::use(mark_ms), soci::use(mark_id), soci::use(n), soci::into(r.id),
              soci::into(r.kind), soci::into(r.title), soci::into(r.body), soci::into(link, link_ind),
              soci::into(r.created_ms), soci::into(read_ms, read_ind))) {}
};

boost::asio::awaitable<Outcome> list_messages(Services& services, Request& request) {
    // The query is read first and its failure answered after the session's, so that a good request checks the
    // session and reads its page in one database call.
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
    auto work = [mark, n = *limit + 1](store::Sql& sql, const SessionUser& user) {
        auto& q = sql.prepared<PageQuery>();
        // Without a mark the page starts above every stored message.
        const PageMark m = mark.value_or(PageMark{std::numeric_limits<long long>::max(), std::numeric_limits<long long>::max()});
        q.user_id = user.user_id;
        q.mark_ms = m.created_ms;
        q.mark_id = m.id;
        q.n = n;
        std::vector<Row> out;
        sql.fetch_all(q.st, [&] {
            Row copy = q.r;
            copy.link_url = store::nullable(q.link, q.link_ind);
            if (q.read_ind != soci::i_null) copy.read_ms = q.read_ms;
            out.push_back(std::move(copy));
        });
        return out;
    };
    auto rows = co_await run_as_bound_user(services, request, std::move(work));
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    const bool more = static_cast<long long>(rows->size()) > *limit;
    if (more) rows->resize(static_cast<std::size_t>(*limit));
    // {"messages", "next_cursor", "has_more"}, written straight as text.
    std::string out;
    out.reserve(256 + rows->size() * 192);
    out += "{\"messages\":[";
    for (std::size_t i = 0; i < rows->size(); ++i) {
        if (i > 0) out += ',';
        append_message(out, (*rows)[i]);
    }
    out += "],\"next_cursor\":";
    if (more) append_json_text(out, page_mark_text(rows->back().created_ms, rows->back().id));
    else out += "null";
    out += more ? ",\"has_more\":true}" : ",\"has_more\":false}";
    co_return Reply::json_text(std::move(out));
}

boost::asio::awaitable<Outcome> unread_count(Services& services, Request& request) {
    auto user = co_await authenticate_bound(services, request);
    if (!user) co_return std::unexpected(user.error());
    auto work = [uid = user->user_id](store::Sql& sql) {
        long long n = 0;
        sql.session << "SELECT COUNT(*) FROM messages WHERE user_id = :u AND read_ms IS NULL", soci::use(uid),
            soci::into(n);
        return n;
    };
    Json out = Json::object();
    out["unread_count"] = must(co_await services.db.run(std::move(work)));
    co_return Reply::json(std::move(out));
}

boost::asio::awaitable<Outcome> mark_read(Services& services, Request& request) {
    auto user = co_await authenticate_bound(services, request);
    if (!user) co_return std::unexpected(user.error());
    auto body = json_object_body(request);
    if (!body) co_return std::unexpected(body.error());
    auto ids = read_ids(Fields(*body).find("ids"), kMaxMarkIds);
    if (!ids) co_return std::unexpected(bad_request(ids.error()));
    const long long now = services.now_ms();
    auto work = [&, uid = user->user_id](store::Sql& sql) {
        long long marked = 0;
        for (long long id : *ids) {
            soci::statement st = (sql.session.prepare << "UPDATE messages SET read_ms = :n"
                                                         " WHERE id = :i AND user_id = :u AND read_ms IS NULL",
                                  soci::use(now), soci::use(id), soci::use(uid));
            marked += store::Sql::changed(st);
        }
        return marked;
    };
    Json out = Json::object();
    out["marked"] = must(co_await services.db.transact(std::move(work)));
    out["read_at"] = iso_time(now);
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
    const std::string welcome = std::string("INSERT INTO messages (user_id, kind, title, body, created_ms) VALUES"
                                            " (NEW.id, 'notice', '") + kWelcomeTitle + "', '" + kWelcomeBody +
                                "', NEW.created_at * 1000)";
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
    table.add("GET", "/messages", [&s](Request& r) { return list_messages(s, r); });
    table.add("GET", "/messages/unread-count", [&s](Request& r) { return unread_count(s, r); });
    table.add("POST", "/messages/mark-read", [&s](Request& r) { return mark_read(s, r); });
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
        soci::statement st = (sql.session.prepare << "INSERT INTO messages (user_id, kind, title, body, link_url, created_ms)"
                                                     " SELECT id, :k, :t, :b, :l, :c FROM users WHERE id = :u",
                              soci::use(m.kind), soci::use(m.title), soci::use(m.body), soci::use(link_text, link_ind),
                              soci::use(now), soci::use(*m.user_id));
        return store::Sql::changed(st);
    }
    soci::statement st = (sql.session.prepare << "INSERT INTO messages (user_id, kind, title, body, link_url, created_ms)"
                                                 " SELECT id, :k, :t, :b, :l, :c FROM users",
                          soci::use(m.kind), soci::use(m.title), soci::use(m.body), soci::use(link_text, link_ind),
                          soci::use(now));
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
        if (arg == "--database") database = value;
        else if (arg == "--kind") m.kind = value;
        else if (arg == "--title") m.title = value;
        else if (arg == "--body") m.body = value;
        else if (arg == "--link") m.link_url = value;
        else if (arg == "--user") m.user_id = value;
        else return usage("unknown argument " + std::string(arg));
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
        std::fprintf(stderr, "tidewell-backend message: database migration failed: %s\n", migrated.error().message.c_str());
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
