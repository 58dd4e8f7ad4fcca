// Backend route figures: POST /alerts/{id}/trigger at 64 keep-alive connections (each claim a real write: a fresh
// rule every time) and GET /messages (first page and a page deep in the list) for a user with 10,000 messages at
// 8 connections, interleaved round by round with a bare Beast handler that answers a fixed JSON body over the same
// loopback; medians and p99, and each route's p50 as a ratio of the bare p50 of the same run. Then the anomaly
// producer's CPU time per interval for 1,000 users holding 2,000 distinct codes (quotes answered in memory).
//   bench_backend_routes [DATABASE_URL]   (default: SQLite in a temporary folder)
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backend/anomaly/anomaly_producer.hpp"
#include "backend/backend.hpp"
#include "backend/core/sessions.hpp"
#include "backend/messages/message_routes.hpp"
#include "fakes/run_awaitable.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 5;

// The reference: a fixed JSON body on a plain Beast loop, one thread per connection.
class BareServer {
public:
    BareServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] {
            for (;;) {
                tcp::socket s(io_);
                beast::error_code ec;
                acceptor_.accept(s, ec);
                if (ec || stop_) return;
                std::thread([s = std::move(s)]() mutable {
                    beast::flat_buffer buf;
                    for (;;) {
                        http::request<http::string_body> req;
                        beast::error_code e;
                        http::read(s, buf, req, e);
                        if (e) return;
                        http::response<http::string_body> res{http::status::ok, req.version()};
                        res.set(http::field::content_type, "application/json; charset=utf-8");
                        res.body() = R"({"ok":true,"trace_id":"0123456789abcdef0123456789abcdef"})";
                        res.keep_alive(req.keep_alive());
                        res.prepare_payload();
                        http::write(s, res, e);
                        if (e) return;
                    }
                }).detach();
            }
        });
    }
    ~BareServer() {
        stop_ = true;
        tcp::socket poke(io_);
        beast::error_code ec;
        poke.connect(acceptor_.local_endpoint(), ec);
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Call {
    std::string method, target, body;
};

// Runs `per_conn` requests on each of `conns` keep-alive connections at once; the latency of each in microseconds.
std::vector<double> drive(std::uint16_t port, int conns, int per_conn, const std::string& token,
                          const std::function<Call(int conn, int i)>& make, std::atomic<int>& errors) {
    std::vector<std::vector<double>> per(conns);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    for (int c = 0; c < conns; ++c)
        threads.emplace_back([&, c] {
            asio::io_context io;
            tcp::socket s(io);
            s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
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
                http::write(s, req);
                http::response<http::string_body> res;
                http::read(s, buf, res);
                per[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                if (res.result_int() != 200) ++errors;
            }
        });
    while (ready < conns) std::this_thread::yield();
    go = true;
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (auto& v : per) all.insert(all.end(), v.begin(), v.end());
    return all;
}

double pct(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct Series {
    const char* name;
    std::vector<double> samples;
    std::vector<double> bare;  // the bare handler's samples at the same concurrency, interleaved with these
};

void report(const Series& s) {
    const double p50 = pct(s.samples, 0.5), p99 = pct(s.samples, 0.99), b50 = pct(s.bare, 0.5), b99 = pct(s.bare, 0.99);
    std::printf("%-34s p50 %8.0f us  p99 %8.0f us   bare p50 %6.0f us  p99 %6.0f us   p50 ratio %5.2fx (target 3x)\n",
                s.name, p50, p99, b50, b99, p50 / b50);
}

long long cpu_us() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1'000'000LL + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/tidewell-bench-backend-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::filesystem::path folder = tmpl;
    const std::string database = argc > 1 ? argv[1] : "sqlite:" + (folder / "bench.sqlite").string();

    tw::backend::BackendOptions options;
    options.database = database;
    options.server.threads = 2;
    // 2026-12-16 10:00 China time, a trading minute.
    options.clock = [] { return 1797386400000LL; };
    auto started = tw::backend::Backend::start(std::move(options));
    if (!started) {
        std::fprintf(stderr, "backend: %s\n", started.error().c_str());
        return 1;
    }
    auto& backend = **started;
    auto& db = backend.database();
    std::printf("backend on %s\n", tw::backend::store::engine_name(db.engine()).data());

    // One user with a long session, 64 x 50 x rounds enabled rules and 10,000 messages.
    constexpr int kClaimConns = 64, kClaimsPer = 20, kMsgConns = 8, kMsgsPer = 50;
    std::string uid, token;
    {
        auto work = [&](tw::backend::store::Sql& sql) {
            sql.session.begin();
            uid = tw::backend::new_user_id();
            const long long now = 1797386400;
            sql.session << "INSERT INTO users (id, phone, password_hash, created_at) VALUES (:i, '13800000001', '', :c)",
                soci::use(uid), soci::use(now);
            token = tw::backend::open_session(sql, uid, "bench", now, now + 86400);
            const int rules = kClaimConns * kClaimsPer * kRounds;
            for (int i = 0; i < rules; ++i)
                sql.session << "INSERT INTO alert_rules (user_id, code, condition, target_price, status, created_at,"
                               " updated_at) VALUES (:u, '600519', 'above', 1700, 'enabled', 't', 't')",
                    soci::use(uid);
            for (int i = 0; i < 10'000; ++i) {
                tw::backend::messages::NewMessage m{"notice", "标题 " + std::to_string(i), "正文", std::nullopt, uid};
                tw::backend::messages::post_message(sql, m, 1797000000000LL + i / 3 * 1000);
            }
            sql.session.commit();
        };
        if (!db.run_now(work)) {
            std::fprintf(stderr, "setup failed\n");
            return 1;
        }
    }
    {
        // The planner's statistics as a running database has them after its bulk of rows.
        auto work = [](tw::backend::store::Sql& sql) { sql.session << "ANALYZE"; };
        (void)db.run_now(work);
    }
    std::vector<long long> rule_ids;
    {
        auto work = [&](tw::backend::store::Sql& sql) {
            long long id = 0;
            soci::statement st = (sql.session.prepare << "SELECT id FROM alert_rules ORDER BY id", soci::into(id));
            st.execute(false);
            while (st.fetch()) rule_ids.push_back(id);
        };
        (void)db.run_now(work);
    }
    std::string deep_cursor;
    {
        // The mark of the 5,000th message, for a page deep in the list.
        auto work = [&](tw::backend::store::Sql& sql) {
            long long id = 0, ms = 0;
            sql.session << "SELECT id, created_ms FROM messages WHERE user_id = :u ORDER BY created_ms DESC, id DESC"
                           " LIMIT 1 OFFSET 5000",
                soci::use(uid), soci::into(id), soci::into(ms);
            deep_cursor = std::to_string(ms) + "_" + std::to_string(id);
        };
        (void)db.run_now(work);
    }

    BareServer bare;
    const std::uint16_t port = backend.port();
    std::atomic<int> errors{0};
    Series claim{"POST /alerts/{id}/trigger, 64 conns", {}, {}};
    Series first{"GET /messages first page, 8 conns", {}, {}};
    Series deep{"GET /messages at 5,000, 8 conns", {}, {}};
    Series watch{"GET /watchlist, 8 conns", {}, {}};
    auto bare_call = [](int, int) { return Call{"GET", "/bare", ""}; };
    std::atomic<std::size_t> next_rule{0};
    for (int round = 0; round < kRounds; ++round) {
        auto add = [](std::vector<double>& to, std::vector<double> from) { to.insert(to.end(), from.begin(), from.end()); };
        add(claim.bare, drive(bare.port(), kClaimConns, kClaimsPer, "", bare_call, errors));
        add(claim.samples, drive(port, kClaimConns, kClaimsPer, token, [&](int, int) {
                return Call{"POST", "/api/alerts/" + std::to_string(rule_ids[next_rule++]) + "/trigger",
                            R"({"price":1701,"triggered_at":"2026-12-16T02:00:00.000Z"})"};
            }, errors));
        add(first.bare, drive(bare.port(), kMsgConns, kMsgsPer, "", bare_call, errors));
        add(first.samples, drive(port, kMsgConns, kMsgsPer, token, [](int, int) { return Call{"GET", "/api/messages?limit=30", ""}; }, errors));
        add(deep.bare, drive(bare.port(), kMsgConns, kMsgsPer, "", bare_call, errors));
        add(deep.samples, drive(port, kMsgConns, kMsgsPer, token, [&](int, int) {
                return Call{"GET", "/api/messages?limit=30&cursor=" + deep_cursor, ""};
            }, errors));
        add(watch.bare, drive(bare.port(), kMsgConns, kMsgsPer, "", bare_call, errors));
        add(watch.samples, drive(port, kMsgConns, kMsgsPer, token, [](int, int) { return Call{"GET", "/api/watchlist", ""}; }, errors));
    }
    std::printf("%d rounds, interleaved; errors %d\n", kRounds, errors.load());
    report(claim);
    report(first);
    report(deep);
    report(watch);

    // The anomaly producer: 1,000 users, 50 codes each, 2,000 distinct codes; 20 codes (1 %) past the threshold.
    {
        auto work = [&](tw::backend::store::Sql& sql) {
            sql.session.begin();
            std::mt19937 rng(7);
            for (int u = 0; u < 1000; ++u) {
                const std::string id = "u_bench_" + std::to_string(u);
                const long long now = 1797386400;
                const std::string phone = "139" + std::to_string(10000000 + u);
                sql.session << "INSERT INTO users (id, phone, created_at) VALUES (:i, :p, :c)", soci::use(id),
                    soci::use(phone), soci::use(now);
                std::vector<int> picks;
                for (int k = 0; k < 50; ++k) picks.push_back((u * 50 + k) % 2000);
                for (std::size_t k = 0; k < picks.size(); ++k) {
                    char code[16];
                    std::snprintf(code, sizeof code, "sh%06d", 600000 + picks[k]);
                    const std::string c = code;
                    const int position = static_cast<int>(k);
                    sql.session << "INSERT INTO ai_watchlist_codes (user_id, code, position) VALUES (:u, :c, :p)",
                        soci::use(id), soci::use(c), soci::use(position);
                }
            }
            sql.session.commit();
        };
        if (!db.run_now(work)) {
            std::fprintf(stderr, "producer setup failed\n");
            return 1;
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
        tw::backend::anomaly::AnomalyProducer producer(db, [] { return 1797386400000LL; }, fetch);
        std::vector<double> steady;
        double first_ms = 0;
        for (int i = 0; i < 11; ++i) {
            const long long c0 = cpu_us();
            auto r = tw::test::run(producer.poll_once());
            const double ms = static_cast<double>(cpu_us() - c0) / 1000.0;
            if (i == 0) {
                first_ms = ms;
                std::printf("producer: %zu codes, %zu quoted, %lld notices written on the first interval\n", r.codes,
                            r.quoted, r.written);
            } else {
                steady.push_back(ms);
            }
        }
        std::printf("producer CPU per interval: first (writes) %.1f ms, later median %.1f ms, max %.1f ms (target 50 ms)\n",
                    first_ms, pct(steady, 0.5), pct(steady, 1.0));
    }
    backend.stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
