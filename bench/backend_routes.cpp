// Backend route figures: POST /alerts/{id}/trigger at 64 keep-alive connections (each claim a committed write of a
// fresh rule), GET /messages (first page and a page 5,000 deep) for a user with 10,000 messages and GET /watchlist at
// 8 connections, on SQLite (a file in a temporary folder) and on PostgreSQL (a temporary cluster, as the backend
// tests start it). Every batch is interleaved with the same batch on the bare handler of bench_backend (Beast, one
// coroutine per connection on as many threads as the backend's server) answering a fixed JSON body of the size of
// that route's reply; the two take turns going first. Printed per route and engine: p50 and p99 of the pooled
// latencies, the bare handler's, their ratio, requests per second (median over the rounds) and errors. Then the
// anomaly producer's CPU time per interval for 1,000 users holding 2,000 distinct codes (quotes answered in memory).
//   bench_backend_routes [rounds] [sqlite|postgres]   (default: 5 rounds, both engines)
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backend/anomaly/anomaly_producer.hpp"
#include "backend/bare_server.hpp"  // bench/backend: the reference handler
#include "backend/backend.hpp"
#include "backend/core/sessions.hpp"
#include "backend/messages/message_routes.hpp"
#include "backend/postgres_cluster.hpp"
#include "fakes/run_awaitable.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr unsigned kServerThreads = 2;
constexpr int kClaimConns = 64, kClaimsPer = 20, kReadConns = 8, kReadsPer = 50;

// A JSON body of exactly `size` bytes (at least the 56 of its frame).
std::string body_of_size(std::size_t size) {
    const std::string head = R"({"pad":")", tail = R"(","trace_id":"0123456789abcdef0123456789abcdef"})";
    return head + std::string(size > head.size() + tail.size() ? size - head.size() - tail.size() : 0, 'x') + tail;
}

struct Call {
    std::string method, target, body;
};

struct Batch {
    std::vector<double> micros;
    double seconds = 0;
    int errors = 0;
    std::size_t body_bytes = 0;  // of the last reply
};

// Runs `per_conn` requests on each of `conns` keep-alive connections at once (a client thread each).
Batch drive(std::uint16_t port, int conns, int per_conn, const std::string& token,
            const std::function<Call(int conn, int i)>& make) {
    std::vector<std::vector<double>> per(conns);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0}, errors{0};
    std::atomic<std::size_t> bytes{0};
    std::atomic<bool> go{false};
    for (int c = 0; c < conns; ++c)
        threads.emplace_back([&, c] {
            asio::io_context io;
            tcp::socket s(io);
            s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
            s.set_option(tcp::no_delay(true));
            beast::flat_buffer buf;
            ++ready;
            while (!go) std::this_thread::yield();
            for (int i = 0; i < per_conn; ++i) {
                const Call call = make(c, i);
                http::request<http::string_body> req{call.method == "POST" ? http::verb::post : http::verb::get,
                                                     call.target, 11};
                req.set(http::field::host, "127.0.0.1");
                if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
                if (!call.body.empty()) {
                    req.set(http::field::content_type, "application/json");
                    req.body() = call.body;
                }
                req.prepare_payload();
                const auto t0 = Clock::now();
                beast::error_code ec;
                http::write(s, req, ec);
                http::response<http::string_body> res;
                if (!ec) http::read(s, buf, res, ec);
                if (ec) {
                    ++errors;
                    return;
                }
                per[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                if (res.result_int() != 200) ++errors;
                bytes = res.body().size();
            }
        });
    while (ready < conns) std::this_thread::yield();
    const auto t0 = Clock::now();
    go = true;
    for (auto& t : threads) t.join();
    Batch out;
    out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    for (auto& v : per) out.micros.insert(out.micros.end(), v.begin(), v.end());
    out.errors = errors;
    out.body_bytes = bytes;
    return out;
}

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct Side {
    std::vector<double> micros, rps;
    int errors = 0;
    void add(const Batch& b) {
        micros.insert(micros.end(), b.micros.begin(), b.micros.end());
        rps.push_back(b.seconds > 0 ? static_cast<double>(b.micros.size()) / b.seconds : 0);
        errors += b.errors;
    }
};

struct Series {
    std::string name;
    int conns = 0, per_conn = 0;
    std::function<Call(int, int)> make;
    std::unique_ptr<bench::BareServer> bare;  // answering a body of this route's reply size
    std::size_t bytes = 0;
    Side route, reference;
};

void report(const std::string& engine, const Series& s) {
    const double p50 = pct(s.route.micros, 0.5), b50 = pct(s.reference.micros, 0.5);
    std::printf("%-9s %-30s %5zu %9.0f %9.0f %8.0f %8.0f %7.2fx %8.0f %8.0f %5d\n", engine.c_str(), s.name.c_str(),
                s.bytes, p50, pct(s.route.micros, 0.99), b50, pct(s.reference.micros, 0.99), p50 / b50,
                pct(s.route.rps, 0.5), pct(s.reference.rps, 0.5), s.route.errors + s.reference.errors);
}

long long cpu_us() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1'000'000LL + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

// 2026-12-16 10:00 China time, a trading minute.
constexpr long long kNowMs = 1797386400000LL;

struct Fixture {
    std::string uid, token, deep_cursor;
    std::vector<long long> rule_ids;
};

// One user with a long session, a fresh enabled rule for every claim of the run and 10,000 messages.
std::optional<Fixture> fill(tw::backend::store::Database& db, int rounds) {
    Fixture f;
    auto work = [&](tw::backend::store::Sql& sql) {
        sql.session.begin();
        f.uid = tw::backend::new_user_id();
        const long long now = kNowMs / 1000;
        sql.session << "INSERT INTO users (id, phone, password_hash, created_at) VALUES (:i, '13800000001', '', :c)",
            soci::use(f.uid), soci::use(now);
        f.token = tw::backend::open_session(sql, f.uid, "bench", now, now + 86400);
        const int rules = kClaimConns * kClaimsPer * rounds + 1;
        for (int i = 0; i < rules; ++i)
            sql.session << "INSERT INTO alert_rules (user_id, code, condition, target_price, status, created_at,"
                           " updated_at) VALUES (:u, '600519', 'above', 1700, 'enabled', 't', 't')",
                soci::use(f.uid);
        for (int i = 0; i < 10'000; ++i) {
            tw::backend::messages::NewMessage m{"notice", "标题 " + std::to_string(i), "正文", std::nullopt, f.uid};
            tw::backend::messages::post_message(sql, m, 1797000000000LL + i / 3 * 1000);
        }
        sql.session.commit();
        // The planner's statistics as a running database has them after its bulk of rows.
        sql.session << "ANALYZE";
        long long id = 0, ms = 0;
        {
            soci::statement st = (sql.session.prepare << "SELECT id FROM alert_rules ORDER BY id", soci::into(id));
            st.execute(false);
            while (st.fetch()) f.rule_ids.push_back(id);
        }
        // The mark of the 5,000th message, for a page deep in the list.
        sql.session << "SELECT id, created_ms FROM messages WHERE user_id = :u ORDER BY created_ms DESC, id DESC"
                       " LIMIT 1 OFFSET 5000",
            soci::use(f.uid), soci::into(id), soci::into(ms);
        f.deep_cursor = std::to_string(ms) + "_" + std::to_string(id);
    };
    if (!db.run_now(work)) return std::nullopt;
    return f;
}

void producer_figures(const std::string& engine, tw::backend::store::Database& db) {
    // 1,000 users, 50 codes each, 2,000 distinct codes; 20 codes (1 %) past the threshold.
    auto work = [&](tw::backend::store::Sql& sql) {
        sql.session.begin();
        for (int u = 0; u < 1000; ++u) {
            const std::string id = "u_bench_" + std::to_string(u);
            const long long now = kNowMs / 1000;
            const std::string phone = "139" + std::to_string(10000000 + u);
            sql.session << "INSERT INTO users (id, phone, created_at) VALUES (:i, :p, :c)", soci::use(id),
                soci::use(phone), soci::use(now);
            for (int k = 0; k < 50; ++k) {
                char code[16];
                std::snprintf(code, sizeof code, "sh%06d", 600000 + (u * 50 + k) % 2000);
                const std::string c = code;
                sql.session << "INSERT INTO ai_watchlist_codes (user_id, code, position) VALUES (:u, :c, :p)",
                    soci::use(id), soci::use(c), soci::use(k);
            }
        }
        sql.session.commit();
    };
    if (!db.run_now(work)) {
        std::printf("%s: producer setup failed\n", engine.c_str());
        return;
    }
    tw::backend::anomaly::QuoteFetch fetch = [](std::vector<std::string> codes)
        -> asio::awaitable<std::expected<std::vector<tw::backend::anomaly::MoveQuote>, std::string>> {
        std::vector<tw::backend::anomaly::MoveQuote> out;
        for (const auto& c : codes) {
            const int n = std::atoi(c.c_str() + 2) - 600000;
            out.push_back({c, "名称", n % 100 == 0 ? 10.6 : 10.1, 10.0});
        }
        co_return out;
    };
    tw::backend::anomaly::AnomalyProducer producer(
        db, [] { return kNowMs; }, fetch);
    std::vector<double> steady;
    double first_ms = 0;
    for (int i = 0; i < 11; ++i) {
        const long long c0 = cpu_us();
        auto r = tw::test::run(producer.poll_once());
        const double ms = static_cast<double>(cpu_us() - c0) / 1000.0;
        if (i == 0) {
            first_ms = ms;
            std::printf("%s producer: %zu codes, %zu quoted, %lld notices written on the first interval\n",
                        engine.c_str(), r.codes, r.quoted, r.written);
        } else {
            steady.push_back(ms);
        }
    }
    std::printf(
        "%s producer CPU per interval (this process): first (writes) %.1f ms, later median %.1f ms, max %.1f ms"
        " (target 50 ms)\n",
        engine.c_str(), first_ms, pct(steady, 0.5), pct(steady, 1.0));
}

// The routes on one engine, round after round.
bool run_engine(const std::string& engine, const std::string& database, int rounds) {
    tw::backend::BackendOptions options;
    options.database = database;
    options.storage.create = true;
    options.server.threads = kServerThreads;
    options.clock = [] { return kNowMs; };
    auto started = tw::backend::Backend::start(std::move(options));
    if (!started) {
        std::fprintf(stderr, "%s: %s\n", engine.c_str(), started.error().c_str());
        return false;
    }
    auto& backend = **started;
    auto fixture = fill(backend.database(), rounds);
    if (!fixture) {
        std::fprintf(stderr, "%s: setup failed\n", engine.c_str());
        return false;
    }
    const Fixture& f = *fixture;
    const std::uint16_t port = backend.port();
    std::atomic<std::size_t> next_rule{1};  // rule 0 is the one the reply size is taken from
    const std::string claim_body = R"({"price":1701,"triggered_at":"2026-12-16T02:00:00.000Z"})";
    std::vector<Series> series;
    // TIDEWELL_BENCH_ROUTES=<text> keeps only the routes whose name holds the text (for profiling one route).
    const char* only_routes = std::getenv("TIDEWELL_BENCH_ROUTES");
    auto add = [&](std::string name, int conns, int per, std::function<Call(int, int)> make) {
        if (only_routes != nullptr && name.find(only_routes) == std::string::npos) return;
        Series s;
        s.name = std::move(name);
        s.conns = conns;
        s.per_conn = per;
        s.make = std::move(make);
        series.push_back(std::move(s));
    };
    add("POST /alerts/{id}/trigger", kClaimConns, kClaimsPer, [&](int, int) {
        return Call{"POST", "/api/alerts/" + std::to_string(f.rule_ids[next_rule++]) + "/trigger", claim_body};
    });
    add("GET /messages first page", kReadConns, kReadsPer, [](int, int) {
        return Call{"GET", "/api/messages?limit=30", ""};
    });
    add("GET /messages 5,000 deep", kReadConns, kReadsPer, [&](int, int) {
        return Call{"GET", "/api/messages?limit=30&cursor=" + f.deep_cursor, ""};
    });
    add("GET /watchlist", kReadConns, kReadsPer, [](int, int) { return Call{"GET", "/api/watchlist", ""}; });
    // Each bare handler answers a body of its route's reply size (the claim's from rule 0, the reads' as they are).
    for (auto& s : series) {
        const Call probe = s.name.starts_with("POST")
                               ? Call{"POST", "/api/alerts/" + std::to_string(f.rule_ids[0]) + "/trigger", claim_body}
                               : s.make(0, 0);
        const Batch one = drive(port, 1, 1, f.token, [&](int, int) { return probe; });
        s.bytes = one.body_bytes;
        s.bare = std::make_unique<bench::BareServer>(body_of_size(s.bytes), kServerThreads);
    }
    for (int round = 0; round < rounds; ++round) {
        for (auto& s : series) {
            const bool bare_first = round % 2 == 0;
            auto bare = [&] {
                s.reference.add(drive(s.bare->port(), s.conns, s.per_conn, "", [](int, int) {
                    return Call{"GET", "/", ""};
                }));
            };
            if (bare_first) bare();
            s.route.add(drive(port, s.conns, s.per_conn, f.token, s.make));
            if (!bare_first) bare();
        }
    }
    for (const auto& s : series) report(engine, s);
    producer_figures(engine, backend.database());
    backend.stop();
    return true;
}

double load_average() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string only = argc > 2 ? argv[2] : "";
    char tmpl[] = "/tmp/tidewell-bench-routes-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::filesystem::path folder = tmpl;
    std::printf(
        "%d rounds, interleaved; backend and bare handler with %u server threads; load average %.1f on %u cores\n",
        rounds, kServerThreads, load_average(), std::thread::hardware_concurrency());
    std::printf("%-9s %-30s %5s %9s %9s %8s %8s %8s %8s %8s %5s\n", "engine", "route", "bytes", "p50 us", "p99 us",
                "bare p50", "bare p99", "p50/bare", "req/s", "bare r/s", "errs");
    std::fflush(stdout);
    int rc = 0;
    if (only.empty() || only == "sqlite")
        if (!run_engine("sqlite", "sqlite:" + (folder / "bench.sqlite").string(), rounds)) rc = 1;
    if (only.empty() || only == "postgres") {
        if (!tw::test::postgres_bin_dir()) {
            std::printf("PostgreSQL 15 is not installed: SQLite alone\n");
        } else if (auto* cluster = tw::test::PostgresCluster::shared()) {
            if (!run_engine("postgres", cluster->fresh_database(), rounds)) rc = 1;
        } else {
            std::printf("PostgreSQL did not start: %s\n", tw::test::PostgresCluster::failure().c_str());
        }
    }
    std::printf("load average at the end %.1f; target: each route's p50 within 3x the bare p50\n", load_average());
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return rc;
}
