/*
 * Runs a real backend inside the test process and talks to it over loopback with a blocking HTTP
 * client. Every test gets its own folder and database, and the backend's clock and SMS sender go
 * through shared objects that the test can steer while the server runs. The sign-in, statement and
 * session helpers bypass the routes and work on the running backend's database, so they need a
 * successful start first. TearDown stops the backend before removing the folder.
 */
#include "backend_harness.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <unistd.h>

#include "backend/core/sessions.hpp"
#include "postgres_cluster.hpp"
#include "util/json_dump.hpp"
#include "util/text.hpp"

namespace tw::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

std::string engine_label(const testing::TestParamInfo<EngineKind>& info) {
    return info.param == EngineKind::Sqlite ? "Sqlite" : "Postgres";
}

// An empty socket means not connected. The io_context is declared first so that it outlives the
// socket, which is bound to it.
struct HttpConnection::Impl {
    asio::io_context io;
    std::optional<asio::ip::tcp::socket> socket;
    beast::flat_buffer buffer;
    std::uint16_t port;
};

HttpConnection::HttpConnection(std::uint16_t port) : impl_(std::make_unique<Impl>()) { impl_->port = port; }
HttpConnection::~HttpConnection() = default;

HttpReply HttpConnection::call(const std::string& method, const std::string& target,
                               const std::optional<std::string>& body,
                               const std::vector<std::pair<std::string, std::string>>& headers) {
    auto& i = *impl_;
    // A kept connection may have been closed by the server since the last call, which shows only
    // when writing or reading fails. The first such failure drops the socket and sends the request
    // again on a new one; a second failure, or a refused connect, returns an empty reply.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!i.socket) {
            i.socket.emplace(i.io);
            beast::error_code cec;
            i.socket->connect({asio::ip::make_address("127.0.0.1"), i.port}, cec);
            if (cec) {
                i.socket.reset();
                return HttpReply{};
            }
            // Bytes left from the old connection would otherwise be parsed as the start of the
            // next response.
            i.buffer.clear();
            ++connects_;
        }
        bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
        req.method_string(method);
        req.set(bhttp::field::host, "127.0.0.1");
        for (const auto& [k, v] : headers) req.set(k, v);
        if (body) {
            // A content type given by the caller wins, so tests can send a wrong one.
            if (req.find(bhttp::field::content_type) == req.end())
                req.set(bhttp::field::content_type, "application/json");
            req.body() = *body;
        }
        // Derives the content length from the body, so it has to follow the body assignment.
        req.prepare_payload();
        beast::error_code ec;
        bhttp::write(*i.socket, req, ec);
        bhttp::response_parser<bhttp::string_body> parser;
        // Raised above Beast's default so that a large reply is read instead of ending in an
        // error.
        parser.body_limit(64 * 1024 * 1024);
        if (!ec) bhttp::read(*i.socket, i.buffer, parser, ec);
        if (ec) {
            i.socket.reset();
            if (attempt == 0) continue;
            return HttpReply{};
        }
        auto res = parser.release();
        HttpReply out;
        out.status = static_cast<int>(res.result_int());
        out.raw = res.body();
        // Names are stored in lower case, so tests look them up that way; if a header repeats, the
        // last value stays.
        for (const auto& f : res) out.headers[util::ascii_lower(f.name_string())] = std::string(f.value());
        // Parsing without exceptions: a body that is not JSON, or is empty, becomes null, and the
        // text remains available in raw.
        out.body = Json::parse(out.raw, nullptr, false);
        if (out.body.is_discarded()) out.body = nullptr;
        out.closed = !res.keep_alive();
        if (out.closed) i.socket.reset();
        return out;
    }
    return HttpReply{};
}

void expect_error(const HttpReply& r, int status, const std::string& code) {
    EXPECT_EQ(r.status, status) << r.raw;
    // value() throws on anything but an object, so the checks stop here if the body is not one.
    ASSERT_TRUE(r.body.is_object()) << r.raw;
    EXPECT_EQ(r.body.value("error", ""), code) << r.raw;
    EXPECT_TRUE(r.body.contains("message") && r.body["message"].is_string()) << r.raw;
    EXPECT_FALSE(r.body.value("trace_id", "").empty()) << r.raw;
}

Json put_body(const Json& codes, const Json& updated_at) {
    return Json{{"codes", codes}, {"updated_at", updated_at}, {"schema_version", 2}};
}

// Opens a new connection for each call. An empty token sends no Authorization header at all, which
// differs from sending a bad one.
HttpReply http(std::uint16_t port, const std::string& method, const std::string& target,
               const std::optional<Json>& body, const std::string& token) {
    HttpConnection c(port);
    std::vector<std::pair<std::string, std::string>> headers;
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    std::optional<std::string> text;
    if (body) text = util::dump_json(*body);
    return c.call(method, target, text, headers);
}

// Returns a copy made under the lock that the sender also takes when it appends a message.
std::optional<backend::sms::SmsMessage> SentCodes::last() {
    std::lock_guard lock(mu);
    if (sent.empty()) return std::nullopt;
    return sent.back();
}

// An empty result means that no database is available and that skip holds the reason.
std::string fresh_database(EngineKind kind, const std::filesystem::path& folder, std::string& skip) {
    if (kind == EngineKind::Sqlite) return "sqlite:" + (folder / "backend.sqlite").string();
    if (!postgres_bin_dir()) {
        skip = "PostgreSQL 15 is not installed";
        return "";
    }
    auto* cluster = PostgresCluster::shared();
    if (cluster == nullptr) {
        skip = "PostgreSQL did not start: " + PostgresCluster::failure();
        return "";
    }
    return cluster->fresh_database();
}

void BackendTest::SetUp() {
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char tmpl[] = "/tmp/tidewell-backend-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
    std::string skip;
    database_ = fresh_database(GetParam(), folder_, skip);
    if (database_.empty()) {
        // A missing PostgreSQL skips; one that is installed and fails to start fails the test.
        if (!postgres_bin_dir()) GTEST_SKIP() << skip;
        FAIL() << skip;
    }
    accounts_.hash_threads = 2;
    storage_.create = true;
    start();
}

void BackendTest::TearDown() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

// Can be called again after stop: the database and the option members belong to the fixture, so a
// restarted server finds the earlier data. The thread count is fixed at 2 whatever the caller
// passes.
void BackendTest::start(backend::ServerOptions server) {
    backend::BackendOptions options;
    options.database = database_;
    options.server = std::move(server);
    options.server.threads = 2;
    options.accounts = accounts_;
    options.storage = storage_;
    options.model = model_;
    options.assistant = assistant_;
    // The lambdas hold copies of the shared pointers, not the fixture, so their state lives as
    // long as the backend may call them.
    auto codes = codes_;
    options.sms =
        backend::sms::local_sender([codes](const backend::sms::SmsMessage& m) -> std::expected<void, std::string> {
            // With fail set, the sender reports an error and the message is not recorded.
            if (codes->fail) return std::unexpected("gateway down");
            std::lock_guard lock(codes->mu);
            codes->sent.push_back(m);
            return {};
        });
    auto clock = clock_;
    options.clock = [clock] { return clock->ms.load(); };
    auto b = backend::Backend::start(std::move(options));
    ASSERT_TRUE(b.has_value()) << b.error();
    backend_ = std::move(*b);
}

void BackendTest::stop() {
    // TearDown also runs after a skipped or failed SetUp, when there is no backend to stop.
    if (backend_) backend_->stop();
    backend_.reset();
}

// Creates the user on first use of the phone, then opens a session directly in the database. For a
// phone that already has a user, the password hash argument is ignored.
std::string BackendTest::sign_in(const std::string& phone, const std::string& device,
                                 const std::string& password_hash) {
    const auto now_s = clock_->ms.load() / 1000;
    auto work = [&](backend::store::Sql& sql) {
        std::string id;
        sql.session << "SELECT id FROM users WHERE phone = :p", soci::use(phone), soci::into(id);
        if (!sql.session.got_data()) {
            id = backend::new_user_id();
            const long long now = now_s;
            sql.session << "INSERT INTO users (id, phone, password_hash, created_at) VALUES (:i, :p, :h, :c)",
                soci::use(id), soci::use(phone), soci::use(password_hash), soci::use(now);
        }
        sql.session << "BEGIN";
        // The session lasts one hour of the test clock; tests that move the clock further have to
        // extend it themselves.
        auto token = backend::open_session(sql, id, device, now_s, now_s + 3600);
        sql.session << "COMMIT";
        return token;
    };
    auto token = backend_->database().run_now(work);
    EXPECT_TRUE(token.has_value());
    return token ? *token : "";
}

void BackendTest::exec(const std::string& statement) {
    auto work = [&](backend::store::Sql& sql) { sql.session << statement; };
    ASSERT_TRUE(backend_->database().run_now(work).has_value()) << statement;
}

void BackendTest::for_each_spoiled_session(const std::string& phone,
                                           const std::function<void(const char*, int, const char*)>& check) {
    struct Case {
        const char* name;
        std::string spoil, restore;
        int status;
        const char* code;
    };
    std::string id;
    auto find = [&](backend::store::Sql& sql) {
        sql.session << "SELECT id FROM users WHERE phone = :p", soci::use(phone), soci::into(id);
    };
    ASSERT_TRUE(backend_->database().run_now(find).has_value());
    ASSERT_FALSE(id.empty()) << phone;
    // Ids and phones are digits, letters and underscores: nothing to quote.
    const std::string sessions = "UPDATE sessions SET ", of_user = " WHERE user_id = '" + id + "'";
    // Each case pairs a fault with the statement that undoes it, and touches all sessions of the
    // user. Undoing the expiry sets a far later time than the original one, so the sessions stay
    // good for the rest of the test.
    const Case cases[] = {
        {"superseded", sessions + "end_reason = 'superseded'" + of_user, sessions + "end_reason = NULL" + of_user, 401,
         "AUTH_SESSION_SUPERSEDED"},
        {"revoked", sessions + "end_reason = 'revoked'" + of_user, sessions + "end_reason = NULL" + of_user, 401,
         "AUTH_TOKEN_REVOKED"},
        {"expired", sessions + "expires_at = 0" + of_user, sessions + "expires_at = 4102444800" + of_user, 401,
         "AUTH_TOKEN_EXPIRED"},
        {"no phone", "UPDATE users SET phone = NULL WHERE id = '" + id + "'",
         "UPDATE users SET phone = '" + phone + "' WHERE id = '" + id + "'", 403, "AUTH_PHONE_BINDING_REQUIRED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec(c.spoil);
        check(c.name, c.status, c.code);
        // Without the restore, the next case would meet two faults at once and might report the
        // code of the wrong one.
        exec(c.restore);
    }
}

}  // namespace tw::test
