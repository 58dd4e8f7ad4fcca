// The backend under load against a bare Beast handler that answers a fixed JSON body. GET /watchlist, PUT
// /watchlist and POST /auth/login run at 1, 8 and 64 keep-alive connections on SQLite (a file in a temporary folder)
// and on PostgreSQL (Debian's PostgreSQL 15 in a temporary cluster, as the backend tests start it), each batch
// followed by the same batch on the bare handler, round after round; every server runs in this process with the
// same thread count, the load comes from a client of our own on loopback. Printed per route, engine and
// concurrency: p50 and p99 of the pooled latencies, requests per second (median over the rounds), errors, and the
// p50 as a ratio to the bare handler's p50 of the same round (median over the rounds). After every PUT batch each
// connection's user list is read back: it must be the last list the server answered 2xx for.
// Then the embedded default alone in a child process (SQLite, the embedded server's settings), and the bare handler
// in another: resident memory and CPU over an idle window after a short load.
//
//   bench_backend [rounds] [idle seconds]     (defaults 5 and 10)
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/accounts/passwords.hpp"
#include "bare_server.hpp"
#include "process_figures.hpp"
#include "backend/backend.hpp"
#include "backend/core/sessions.hpp"
#include "backend/postgres_cluster.hpp"
#include "util/json.hpp"
#include "util/json_dump.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using tw::Json;

// Makes co_await return the error code as the first element of a tuple instead of throwing, so the
// load generator can count failures and carry on.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Every server of the run is set up as the program's embedded backend is (src/app/embedded_backend.cpp): one
// server thread, two database sessions, one password hash at a time.
constexpr unsigned kServerThreads = 1;
constexpr std::size_t kDatabaseSessions = 2;
constexpr unsigned kHashThreads = 1;
// The number of list users and of sign-in users made per engine. Connection c uses entry c, so it
// must not be smaller than the largest value in kConcurrency.
constexpr int kMaxConnections = 64;
const std::vector<int> kConcurrency{1, 8, 64};
// Looked at before each request, not during one, so a batch can overrun it by the requests still
// in flight.
constexpr auto kBatchTimeLimit = std::chrono::seconds(8);
const std::string kPassword = "bench-password-1";

// ---- the bare handler -------------------------------------------------------------------------------------------

// A list of the size the GET replies carry.
std::string fixed_body() {
    Json codes = Json::array();
    for (int i = 0; i < 5; ++i)
        codes.push_back(
            Json{{"market", "sh"}, {"symbol", "60000" + std::to_string(i)}, {"pinned", false}, {"order", i}});
    return tw::util::dump_json(Json{{"codes", codes}, {"updated_at", "2026-12-16T09:30:00.000Z"}});
}

// ---- the load generator -----------------------------------------------------------------------------------------

struct Call {
    // An empty token sends no Authorization header, and a missing body sends no Content-Type.
    http::verb verb = http::verb::get;
    std::string target;
    std::string token;
    std::optional<std::string> body;
};

struct Answer {
    int status = 0;  // 0: the connection failed
    std::string body;
};

// A reply the check refuses counts in both micros and errors, a transport failure in errors alone.
// The two therefore do not add up to the number of requests.
struct BatchResult {
    std::vector<double> micros;  // one per answered request
    double seconds = 0;
    int errors = 0;  // transport failures and replies the check refused
    std::string first_error;
};

// Runs `total` requests over `conns` connections (each connection one after the other on its own socket),
// stopping early at the time limit. make(conn, n) gives a connection's n-th request; check(conn, answer) whether
// its reply is right.
BatchResult run_batch(std::uint16_t port, int conns, int total, const std::function<Call(int, int)>& make,
                      const std::function<bool(int, const Answer&)>& check) {
    asio::io_context io;
    // Shared by all connections: fetch_add returns the old value, so at most `total` requests are
    // sent, however they spread. With 8 connections and 400 requests a quick connection may send
    // more than 50.
    std::atomic<int> issued{0};
    std::mutex mu;
    BatchResult result;
    const auto deadline = Clock::now() + kBatchTimeLimit;
    // The coroutines reach the captured variables through this lambda object, so it has to outlive
    // them. It does, because both run() calls return before the function ends.
    auto connection = [&](int c) -> asio::awaitable<void> {
        beast::tcp_stream stream(co_await asio::this_coro::executor);
        auto [cec] = co_await stream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), kTuple);
        // Latencies are gathered per connection and merged at the end, so the mutex is taken once
        // per connection and not inside the timed loop.
        std::vector<double> mine;
        int errors = 0;
        std::string first_error;
        auto fail = [&](std::string why) {
            ++errors;
            if (first_error.empty()) first_error = std::move(why);
        };
        if (cec) fail("connect: " + cec.message());
        beast::flat_buffer buffer;
        // n counts this connection's own requests from 0. It is not the shared number drawn from
        // issued.
        for (int n = 0; !cec && Clock::now() < deadline; ++n) {
            if (issued.fetch_add(1) >= total) break;
            // The request is built before t0, so the work of make, JSON included, is not part of
            // the latency.
            Call call = make(c, n);
            http::request<http::string_body> req{call.verb, call.target, 11};
            req.set(http::field::host, "127.0.0.1");
            if (!call.token.empty()) req.set(http::field::authorization, "Bearer " + call.token);
            if (call.body) {
                req.set(http::field::content_type, "application/json");
                req.body() = *call.body;
            }
            // Sets Content-Length from the body, so it has to come after the body is assigned.
            req.prepare_payload();
            http::response<http::string_body> res;
            const auto t0 = Clock::now();
            // One 30 second limit covers both the write and the read below. A server that stops
            // answering ends as a transport error instead of hanging the batch.
            stream.expires_after(std::chrono::seconds(30));
            auto [wec, w] = co_await http::async_write(stream, req, kTuple);
            if (wec) {
                fail("write: " + wec.message());
                break;
            }
            auto [rec, r] = co_await http::async_read(stream, buffer, res, kTuple);
            if (rec) {
                fail("read: " + rec.message());
                break;
            }
            // The clock stops once the whole reply has been read and parsed as HTTP, before check
            // looks at the contents.
            mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            Answer a{static_cast<int>(res.result_int()), std::move(res.body())};
            // A refused reply is counted but does not end the connection, unlike the transport
            // errors above.
            if (!check(c, a)) fail("HTTP " + std::to_string(a.status) + " " + a.body.substr(0, 200));
            // The benchmark measures keep-alive connections, so a close by the server is an error
            // even after a good reply. The other connections go on to draw the requests left over.
            if (!res.keep_alive()) {
                fail("the server closed the connection");
                break;
            }
        }
        std::lock_guard lock(mu);
        result.micros.insert(result.micros.end(), mine.begin(), mine.end());
        result.errors += errors;
        if (result.first_error.empty()) result.first_error = first_error;
    };
    // All coroutines are queued before run() is called; without that work run() would return at
    // once.
    for (int c = 0; c < conns; ++c) asio::co_spawn(io, connection(c), asio::detached);
    const auto t0 = Clock::now();
    // Two threads drive the connections, this one and the helper. make and check can therefore run
    // at the same time for different connections, and what they share must allow for it.
    std::thread helper([&] { io.run(); });
    io.run();
    helper.join();
    result.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return result;
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Rounds to the nearest rank. For 100 values and q 0.99: 99 * 0.99 + 0.5 = 98.51, index 98.
    // For 8 values: 7.43, index 7, so p99 is then simply the maximum.
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

double median(std::vector<double> v) { return quantile(std::move(v), 0.5); }

// ---- the backend on one engine ----------------------------------------------------------------------------------

struct User {
    // updated_at stays empty until the server accepts a first list. It and acknowledged describe
    // the same accepted PUT and have to change together.
    std::string phone;
    std::string token;
    std::string updated_at;  // of the last list the server took
    Json acknowledged;       // the codes of that list
    // Runs on across batches and rounds, so that each PUT differs from the one before it.
    int writes = 0;
};

struct Engine {
    std::string name;
    std::filesystem::path folder;
    std::unique_ptr<tw::backend::Backend> backend;
    std::vector<User> lists;   // read and written by connection i
    std::vector<User> logins;  // signed in by connection i
};

// Used for the engines under load and for the child whose footprint is measured, so both run with
// the same settings.
tw::backend::BackendOptions server_options(const std::string& database) {
    tw::backend::BackendOptions options;
    options.database = database;
    options.server.threads = kServerThreads;
    options.storage.sessions = kDatabaseSessions;
    options.storage.create = true;
    options.accounts.hash_threads = kHashThreads;
    return options;
}

// Users straight in the database: a session for the list users, a password for the sign-in users.
bool add_users(Engine& e) {
    // One hash serves all users because computing it is deliberately slow. The cost parameters are
    // taken from the accounts code and not repeated here.
    std::string hash(crypto_pwhash_STRBYTES, '\0');
    if (crypto_pwhash_str(hash.data(), kPassword.data(), kPassword.size(), tw::backend::accounts::kPasswordOps,
                          tw::backend::accounts::kPasswordMemory) != 0)
        return false;
    // The buffer is filled with zero bytes up to the library's maximum size; this cuts it at the
    // terminator so that no padding reaches the database.
    hash.resize(std::strlen(hash.c_str()));
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (int i = 0; i < kMaxConnections; ++i) {
        // The prefixes keep the two groups apart: list users run from 13910000000 to 13910000063,
        // sign-in users from 13810000000 to 13810000063.
        User list{"139" + std::to_string(10'000'000 + i), {}, {}, Json::array(), 0};
        User login{"138" + std::to_string(10'000'000 + i), {}, {}, Json::array(), 0};
        auto work = [&](tw::backend::store::Sql& sql) {
            for (User* u : {&list, &login}) {
                const std::string id = tw::backend::new_user_id();
                sql.session << "INSERT INTO users (id, phone, password_hash, created_at) VALUES (:i, :p, :h, :c)",
                    soci::use(id), soci::use(u->phone), soci::use(hash), soci::use(now);
                // Sign-in users get no session here; they obtain theirs through the login route
                // being measured.
                if (u == &list) {
                    sql.session << "BEGIN";
                    u->token = tw::backend::open_session(sql, id, "bench", now, now + 24 * 3600);
                    sql.session << "COMMIT";
                }
            }
        };
        if (!e.backend->database().run_now(work)) return false;
        e.lists.push_back(std::move(list));
        e.logins.push_back(std::move(login));
    }
    return true;
}

// A failure is printed and returned as nullopt, so the caller can go on with the other engine.
std::optional<Engine> start_engine(const std::string& name, const std::string& database,
                                   const std::filesystem::path& folder) {
    Engine e;
    e.name = name;
    e.folder = folder;
    auto b = tw::backend::Backend::start(server_options(database));
    if (!b) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), b.error().c_str());
        return std::nullopt;
    }
    e.backend = std::move(*b);
    if (!add_users(e)) {
        std::fprintf(stderr, "%s: could not add the users\n", name.c_str());
        return std::nullopt;
    }
    return e;
}

// The symbols differ per connection: connection 0 has 300000 to 300004, connection 63 has 306300
// to 306304. The pinned entry moves with each write; write 7 pins entry 2. The lists repeat every
// five writes.
Json list_of(int conn, int write) {
    Json codes = Json::array();
    // In the form the server keeps, so that a list read back equals the one sent.
    for (int i = 0; i < 5; ++i) {
        const std::string symbol = std::to_string(300'000 + conn * 100 + i);
        codes.push_back(
            Json{{"market", "sz"}, {"symbol", symbol}, {"code", symbol}, {"pinned", i == write % 5}, {"order", i}});
    }
    return codes;
}

// ---- the rounds -------------------------------------------------------------------------------------------------

struct Series {
    // Latencies are pooled over all rounds, while rps has one entry per batch and ratio at most
    // one. That is why the table takes quantiles of the first and medians of the others.
    std::vector<double> micros;
    std::vector<double> rps;
    std::vector<double> ratio;  // p50 over the bare handler's p50 of the same round
    int requests = 0;
    int errors = 0;
    int lost = 0;
    std::string first_error;
};

// Sign-ins get 8, 16 and 128 requests at 1, 8 and 64 connections, the other routes 400, 400 and
// 2560. At 8 connections the minimum applies, since 8 * 40 is only 320.
int requests_for(const std::string& route, int conns) {
    if (route == "POST /auth/login") return std::max(8, conns * 2);  // each one a password check
    return std::max(400, conns * 40);
}

BatchResult drive(Engine& e, const std::string& route, int conns) {
    const auto port = e.backend->port();
    const int total = requests_for(route, conns);
    if (route == "GET /watchlist") {
        return run_batch(
            port, conns, total,
            [&](int c, int) {
                return Call{http::verb::get, "/api/watchlist", e.lists[c].token, {}};
            },
            [](int, const Answer& a) { return a.status == 200; });
    }
    if (route == "PUT /watchlist") {
        // One slot per connection, sized up front so it never moves while two threads use it. A
        // connection waits for its reply before the next request, so the slot still holds the list
        // that reply belongs to.
        std::vector<Json> sent(conns);
        return run_batch(
            port, conns, total,
            [&](int c, int) {
                User& u = e.lists[c];
                sent[c] = list_of(c, u.writes++);
                // updated_at repeats the time from the last accepted reply, or null before there
                // is one, so every PUT builds on the state the server last confirmed.
                Json body{{"codes", sent[c]},
                          {"updated_at", u.updated_at.empty() ? Json(nullptr) : Json(u.updated_at)},
                          {"schema_version", 2}};
                return Call{http::verb::put, "/api/watchlist", u.token, tw::util::dump_json(body)};
            },
            [&](int c, const Answer& a) {
                // A refused PUT leaves updated_at and acknowledged as they were, so the later
                // comparison is still with the last accepted list.
                if (a.status != 200) return false;
                // Parsing without exceptions: a malformed reply comes back as something other than
                // an object and is refused like any wrong answer.
                Json j = Json::parse(a.body, nullptr, false);
                if (!j.is_object() || !j.contains("updated_at") || !j["updated_at"].is_string()) return false;
                e.lists[c].updated_at = j["updated_at"].get<std::string>();
                e.lists[c].acknowledged = sent[c];
                return true;
            });
    }
    // Any other route name ends up here and is driven as a sign-in.
    return run_batch(
        port, conns, total,
        [&](int c, int n) {
            // The device alternates between bench-0 and bench-1 from one request to the next, so a
            // user signs in from two devices in turn.
            Json body{
                {"phone", e.logins[c].phone}, {"password", kPassword}, {"device_id", "bench-" + std::to_string(n % 2)}};
            return Call{http::verb::post, "/api/auth/login", {}, tw::util::dump_json(body)};
        },
        [](int, const Answer& a) {
            if (a.status != 200) return false;
            Json j = Json::parse(a.body, nullptr, false);
            // Status 200 alone is not enough; the reply must also carry an access token as a
            // string.
            return j.is_object() && j.contains("session") && j["session"].is_object() &&
                   j["session"].contains("access_token") && j["session"]["access_token"].is_string();
        });
}

// Lists read back that differ from the last one the server answered 2xx for.
int lost_writes(Engine& e, int conns) {
    // Atomic because check runs on both of the load generator's threads.
    std::atomic<int> lost{0};
    BatchResult r = run_batch(
        e.backend->port(), conns, conns,
        [&](int c, int) {
            return Call{http::verb::get, "/api/watchlist", e.lists[c].token, {}};
        },
        [&](int c, const Answer& a) {
            Json j = Json::parse(a.body, nullptr, false);
            // Contents and time must both match. As the lists repeat every five writes, the time
            // also tells apart two writes with equal contents.
            const bool same = a.status == 200 && j.is_object() && j["codes"] == e.lists[c].acknowledged &&
                              j["updated_at"] == Json(e.lists[c].updated_at);
            if (!same) ++lost;
            // A mismatch is already in lost; refusing the reply as well would count it a second
            // time through r.errors.
            return true;
        });
    // A list that could not be read back because the connection failed counts as lost too.
    return lost + r.errors;
}

void print_table(const std::map<std::pair<std::string, int>, Series>& bare,
                 const std::map<std::tuple<std::string, std::string, int>, Series>& routes) {
    std::printf("\n%-18s %-9s %5s %10s %10s %10s %8s %6s %5s\n", "route", "engine", "conns", "p50 us", "p99 us",
                "req/s", "p50/bare", "errors", "lost");
    for (const auto& [key, s] : bare)
        std::printf("%-18s %-9s %5d %10.0f %10.0f %10.0f %8s %6d %5s\n", key.first.c_str(), "-", key.second,
                    median(s.micros), quantile(s.micros, 0.99), median(s.rps), "1.00", s.errors, "-");
    for (const auto& [key, s] : routes) {
        const auto& [route, engine, conns] = key;
        // The dash stays for routes that write no list and so have nothing to lose.
        char lost[16] = "-";
        if (route == "PUT /watchlist") std::snprintf(lost, sizeof lost, "%d", s.lost);
        std::printf("%-18s %-9s %5d %10.0f %10.0f %10.0f %8.2f %6d %5s\n", route.c_str(), engine.c_str(), conns,
                    median(s.micros), quantile(s.micros, 0.99), median(s.rps), median(s.ratio), s.errors, lost);
        if (!s.first_error.empty()) std::printf("    first error: %s\n", s.first_error.c_str());
    }
}

// ---- the idle footprint -----------------------------------------------------------------------------------------

// The child: the embedded default (or the bare handler) alone; prints its port and a token, then waits for its
// standard input to close.
int serve_child(const std::string& what) {
    std::signal(SIGPIPE, SIG_IGN);
    if (what == "bare") {
        bench::BareServer bare(fixed_body(), kServerThreads);
        // The dash stands in for the token, so that both kinds of child print the same two words.
        std::printf("%u -\n", bare.port());
        // Standard output is a pipe here and therefore buffered. Without the flush the parent
        // would wait for this line while the child waits for its input to close.
        std::fflush(stdout);
        char c;
        // read returns 0 once the parent closes the pipe, and also if the parent dies, so no
        // server is left running.
        while (::read(0, &c, 1) > 0) {
        }
        return 0;
    }
    char tmpl[] = "/tmp/tidewell-bench-embedded-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::filesystem::path folder = tmpl;
    int rc = 0;
    {
        // Lives in an inner block so that the backend is gone before the folder with its database
        // is removed.
        Engine e;
        auto b = tw::backend::Backend::start(server_options("sqlite:" + (folder / "backend.sqlite").string()));
        if (!b) return 1;
        e.backend = std::move(*b);
        const long long now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        auto work = [&](tw::backend::store::Sql& sql) {
            const std::string id = tw::backend::new_user_id();
            const std::string phone = "13900000000";
            sql.session << "INSERT INTO users (id, phone, created_at) VALUES (:i, :p, :c)", soci::use(id),
                soci::use(phone), soci::use(now);
            sql.session << "BEGIN";
            auto token = tw::backend::open_session(sql, id, "bench", now, now + 3600);
            sql.session << "COMMIT";
            return token;
        };
        auto token = e.backend->database().run_now(work);
        if (!token) return 1;
        std::printf("%u %s\n", e.backend->port(), token->c_str());
        std::fflush(stdout);
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        e.backend->stop();
    }
    std::error_code ec;
    // The error_code form does not throw, so a failed clean-up does not change the child's result.
    std::filesystem::remove_all(folder, ec);
    return rc;
}

struct Footprint {
    double rss_mib = 0;
    double cpu_percent = 0;
};

// Runs the server in a process of its own, because this one also holds the load generator, the
// other servers and all samples. Returns nullopt if the pipes cannot be made or the child reports
// no port.
std::optional<Footprint> footprint(const std::string& what, int idle_seconds) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return std::nullopt;
    // This process has other threads running, so between fork and exec the child does nothing but
    // plain system calls. It then starts this same program afresh with --serve.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        ::close(to_child[1]);
        ::close(from_child[0]);
        ::execl("/proc/self/exe", "bench_backend", "--serve", what.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // Read byte by byte up to the newline. If the child fails before printing, the pipe ends, the
    // line stays empty and port stays 0, so no load is sent and nothing is measured.
    std::string line;
    char c;
    while (::read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(from_child[0]);
    std::istringstream words(line);
    unsigned port = 0;
    std::string token;
    words >> port >> token;
    std::optional<Footprint> out;
    if (port != 0) {
        // A short load first, so the idle figures are those of a server that has served.
        const bool bare = what == "bare";
        run_batch(
            static_cast<std::uint16_t>(port), 8, 2000,
            [&](int, int n) {
                // The bare handler gets GETs alone; the backend gets GETs for even n and PUTs for
                // odd n, so it has both read and written before the idle window.
                if (bare || n % 2 == 0)
                    return Call{http::verb::get, bare ? "/" : "/api/watchlist", bare ? "" : token, {}};
                Json body{{"codes", list_of(0, n)}, {"updated_at", nullptr}, {"schema_version", 2}};
                return Call{http::verb::put, "/api/watchlist", token, tw::util::dump_json(body)};
            },
            [](int, const Answer&) { return true; });
        // Lets work left over from the load finish before the idle window opens.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long long t0 = bench::cpu_ticks(pid);
        const auto w0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
        const long long t1 = bench::cpu_ticks(pid);
        const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
        // Ticks are turned into seconds and divided by the real length of the window. At 100 ticks
        // a second, 1 tick in 10 s comes to about 0.1 %, so a longer window gives a finer figure.
        out = Footprint{bench::rss_mib(pid),
                        100.0 * static_cast<double>(t1 - t0) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / wall};
    }
    ::close(to_child[1]);
    // The child's standard input was closed just above, which ends its read loop; waiting here
    // reaps it and lets it finish its clean-up.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the ordinary arguments are read, as this is how footprint() starts the same
    // program as a child.
    if (argc == 3 && std::string(argv[1]) == "--serve") return serve_child(argv[2]);
    // Text that is not a number reads as 0 and is raised to 1, so at least one round runs.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    // Writing to a connection the other side has closed would otherwise kill the whole process;
    // this way it returns an error.
    std::signal(SIGPIPE, SIG_IGN);
    // libsodium has to be initialised before the password hashing in add_users; a negative result
    // means it could not be.
    if (sodium_init() < 0) return 1;

    char tmpl[] = "/tmp/tidewell-bench-backend-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::filesystem::path folder = tmpl;
    std::vector<Engine> engines;
    if (auto e = start_engine("sqlite", "sqlite:" + (folder / "backend.sqlite").string(), folder))
        engines.push_back(std::move(*e));
    // A missing PostgreSQL, or one that does not start, is reported but does not end the run. That
    // happens only if no engine at all came up.
    if (!tw::test::postgres_bin_dir()) {
        std::printf("PostgreSQL 15 is not installed: SQLite alone\n");
    } else if (auto* cluster = tw::test::PostgresCluster::shared()) {
        if (auto e = start_engine("postgres", cluster->fresh_database(), folder)) engines.push_back(std::move(*e));
    } else {
        std::printf("PostgreSQL did not start: %s\n", tw::test::PostgresCluster::failure().c_str());
    }
    if (engines.empty()) return 1;
    bench::BareServer bare(fixed_body(), kServerThreads);
    const std::vector<std::string> routes{"GET /watchlist", "PUT /watchlist", "POST /auth/login"};
    std::map<std::pair<std::string, int>, Series> bare_series;
    std::map<std::tuple<std::string, std::string, int>, Series> route_series;

    // The same GET for every route, so that all ratios have one common reference.
    auto bare_batch = [&](int conns, int total) {
        return run_batch(
            bare.port(), conns, total,
            [](int, int) {
                return Call{http::verb::get, "/", {}, {}};
            },
            [](int, const Answer& a) { return a.status == 200; });
    };
    auto add = [](Series& s, const BatchResult& r) {
        s.micros.insert(s.micros.end(), r.micros.begin(), r.micros.end());
        // Counts answered requests only. The test avoids a division by zero for a batch that took
        // no measurable time.
        s.rps.push_back(r.seconds > 0 ? static_cast<double>(r.micros.size()) / r.seconds : 0);
        s.requests += static_cast<int>(r.micros.size());
        s.errors += r.errors;
        if (s.first_error.empty()) s.first_error = r.first_error;
    };
    std::printf(
        "%d rounds; every server with %u thread, %zu database sessions, %u password hash at a time; %d to %d "
        "requests a batch, at most %lld s\n",
        rounds, kServerThreads, kDatabaseSessions, kHashThreads, requests_for("POST /auth/login", 1),
        requests_for("GET /watchlist", 64), static_cast<long long>(kBatchTimeLimit.count()));
    for (int round = 0; round < rounds; ++round) {
        for (int conns : kConcurrency) {
            for (const auto& route : routes) {
                for (auto& e : engines) {
                    // The backend and the bare handler take turns going first.
                    const bool bare_first = (round % 2) == 0;
                    BatchResult b, r;
                    // The bare batch uses the GET request count even next to a sign-in batch, so
                    // its median does not rest on a handful of samples.
                    if (bare_first) b = bare_batch(conns, requests_for("GET /watchlist", conns));
                    r = drive(e, route, conns);
                    if (!bare_first) b = bare_batch(conns, requests_for("GET /watchlist", conns));
                    // Collects a bare batch for every route and engine: with two engines that is 3
                    // * 2 = 6 per round at each concurrency.
                    add(bare_series[{"bare handler", conns}], b);
                    Series& s = route_series[{route, e.name, conns}];
                    add(s, r);
                    const double bare_p50 = median(b.micros);
                    // Each ratio compares two batches run back to back, so slow drift of the
                    // machine largely cancels out: 300 us against 120 us gives 2.5. It is left out
                    // if either side had no answers.
                    if (bare_p50 > 0 && !r.micros.empty()) s.ratio.push_back(median(r.micros) / bare_p50);
                    // Must follow its own PUT batch directly, before the next one replaces the
                    // acknowledged lists.
                    if (route == "PUT /watchlist") s.lost += lost_writes(e, conns);
                }
            }
        }
        std::printf("round %d of %d done\n", round + 1, rounds);
        std::fflush(stdout);
    }
    print_table(bare_series, route_series);

    auto embedded = footprint("sqlite", idle_seconds);
    auto reference = footprint("bare", idle_seconds);

    std::printf("\ntargets\n");
    bool met = true;
    auto target = [&](const char* what, double value, double limit, const char* unit) {
        // Strictly below the limit. For the counts further down, a limit of 1 therefore means that
        // none are allowed.
        const bool ok = value < limit;
        met = met && ok;
        std::printf("  %-52s %9.3f %-5s limit %-7.3g ratio %5.2f  %s\n", what, value, unit, limit, value / limit,
                    ok ? "met" : "MISSED");
    };
    for (int conns : kConcurrency) {
        const auto& s = route_series[{"GET /watchlist", "sqlite", conns}];
        target(("GET /watchlist sqlite p50 / bare p50, " + std::to_string(conns) + " conns").c_str(), median(s.ratio),
               2.0, "x");
    }
    int errors64 = 0, lost64 = 0;
    for (const auto& [key, s] : route_series)
        if (std::get<2>(key) == 64) {
            // Sums every round, route and engine at 64 connections, so a single error anywhere in
            // them misses the target.
            errors64 += s.errors;
            lost64 += s.lost;
        }
    target("errors at 64 connections (every route, engine)", errors64, 1, "");
    target("lost writes at 64 connections (both engines)", lost64, 1, "");
    // Needs both children; if either could not be measured, the run as a whole counts as having
    // missed its targets.
    if (embedded && reference) {
        target("embedded default idle CPU", embedded->cpu_percent, 0.1, "%");
        target("embedded default resident memory (whole process)", embedded->rss_mib, 15, "MiB");
        std::printf("  reference: the bare handler alone, idle CPU %.3f %%, resident memory %.1f MiB\n",
                    reference->cpu_percent, reference->rss_mib);
    } else {
        std::printf("  the idle footprint could not be measured\n");
        met = false;
    }
    // Destroys the backends first, as their SQLite file lies in the folder removed next.
    engines.clear();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::printf("%s\n", met ? "all targets met" : "some targets missed");
    // Missed targets show in the printed verdict and not in the exit status; non-zero is kept for
    // runs that could not be set up.
    return 0;
}
