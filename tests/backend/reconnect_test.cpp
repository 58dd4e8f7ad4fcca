// PostgreSQL going away under the server: restarted (fast, immediate), stopped and started again, or its
// connections ended by pg_terminate_backend. Every route answers again once the database is back (the pooled
// sessions of the database threads and the connections of the reads are opened anew at their next use), answers
// 503 while it is away, never 500; work that met the lost connection failed once and is not run again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <soci/postgresql/soci-postgresql.h>

#include "backend_harness.hpp"
#include "postgres_cluster.hpp"
#include "util/json_dump.hpp"

namespace tw::test {
namespace {

using backend::store::Sql;
using backend::store::StoreErrorKind;
using Clock = std::chrono::steady_clock;

// A route and a request it answers with 2xx while the database is there; each path to storage is among them
// (session lookup on the caller's thread, plain work and transactions on the database threads, the reads on
// the server's threads).
struct Probe {
    const char* name;
    const char* method;
    const char* target;
    std::optional<Json> body;
};

const std::vector<Probe>& probes() {
    static const std::vector<Probe> all = {
        {"GET /watchlist", "GET", "/api/watchlist", std::nullopt},
        {"GET /messages", "GET", "/api/messages?limit=5", std::nullopt},
        {"GET /messages/unread-count", "GET", "/api/messages/unread-count", std::nullopt},
        {"POST /messages/mark-read", "POST", "/api/messages/mark-read", Json{{"ids", Json::array({1, 2})}}},
        {"GET /alerts", "GET", "/api/alerts", std::nullopt},
        {"POST /auth/activity", "POST", "/api/auth/activity", Json::object()},
        {"GET /auth/me", "GET", "/api/auth/me", std::nullopt},
    };
    return all;
}

HttpReply ask(HttpConnection& c, const Probe& p, const std::string& token) {
    std::optional<std::string> body;
    if (p.body) body = util::dump_json(*p.body);
    return c.call(p.method, p.target, body, {{"Authorization", "Bearer " + token}});
}

bool good(int status) { return status >= 200 && status < 300; }

// Clients asking the probes in turn, each on its own keep-alive connection, until stopped (or a bounded count);
// every answer that is neither 2xx nor 503 is kept to be shown.
class Load {
public:
    Load(std::uint16_t port, std::string token, int clients) {
        for (int i = 0; i < clients; ++i)
            threads_.emplace_back([this, port, token, i] {
                HttpConnection c(port);
                for (std::size_t n = static_cast<std::size_t>(i); n < 20'000 && !stop_; ++n) {
                    const auto& p = probes()[n % probes().size()];
                    const auto r = ask(c, p, token);
                    std::lock_guard lock(mu_);
                    ++answered_;
                    if (!good(r.status) && r.status != 503) odd_.push_back(std::string(p.name) + ": " + r.raw);
                }
            });
    }
    ~Load() { stop(); }
    void stop() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    std::vector<std::string> odd() {
        std::lock_guard lock(mu_);
        return odd_;
    }
    long answered() {
        std::lock_guard lock(mu_);
        return answered_;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<std::string> odd_;
    long answered_ = 0;
    std::vector<std::thread> threads_;
};

class Reconnect : public BackendTest {
protected:
    PostgresCluster& cluster() { return *PostgresCluster::shared(); }
    std::string database_name() const { return database_.substr(database_.rfind('/') + 1); }

    // A statement on the cluster's own database, away from the backend's connections.
    long long admin(const std::string& statement) {
        soci::session s(soci::postgresql,
                        "host=127.0.0.1 port=" + std::to_string(cluster().port()) + " user=tidewell dbname=postgres");
        long long value = 0;
        s << statement, soci::into(value);
        return value;
    }
    long long connections_to_database() {
        return admin("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = '" + database_name() + "'");
    }

    // Each probe asked until it answers 2xx (for at most `limit`): how long that took, per probe; a probe that
    // never did is missing.
    std::map<std::string, double> time_to_good_answers(const std::string& token, std::chrono::seconds limit) {
        std::map<std::string, double> took;
        HttpConnection c(port());
        const auto from = Clock::now();
        for (const auto& p : probes()) {
            while (Clock::now() - from < limit) {
                const auto r = ask(c, p, token);
                if (good(r.status)) {
                    took[p.name] = std::chrono::duration<double, std::milli>(Clock::now() - from).count();
                    break;
                }
                EXPECT_EQ(r.status, 503) << p.name << ": " << r.raw;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return took;
    }

    void every_probe_answers(const std::string& token, const char* when) {
        HttpConnection c(port());
        for (const auto& p : probes()) {
            const auto r = ask(c, p, token);
            EXPECT_TRUE(good(r.status)) << when << ", " << p.name << ": " << r.status << " " << r.raw;
        }
    }
};

// The database restarted or stopped and started again under load: while it is away the routes answer 503 (never
// 500), and once it is back every route answers again within moments. The time from the database's return to the
// first good answer of each route is printed.
TEST_P(Reconnect, EveryRouteAnswersAgainOnceTheDatabaseIsBack) {
    const auto token = sign_in("13800000001");
    struct Way {
        const char* name;
        const char* stop_mode;  // a stop in this mode, then a start; none: a restart in restart_mode
        const char* restart_mode;
    };
    const Way ways[] = {
        {"restart -m fast", nullptr, "fast"},
        {"restart -m immediate", nullptr, "immediate"},
        {"stop -m fast, then start", "fast", nullptr},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        every_probe_answers(token, "before");
        Load load(port(), token, 4);
        if (way.stop_mode == nullptr) {
            ASSERT_TRUE(cluster().restart(way.restart_mode)) << "pg_ctl restart failed";
        } else {
            ASSERT_TRUE(cluster().stop(way.stop_mode)) << "pg_ctl stop failed";
            // Away: every route refuses with 503.
            HttpConnection c(port());
            for (const auto& p : probes()) {
                const auto r = ask(c, p, token);
                EXPECT_EQ(r.status, 503) << p.name << ": " << r.raw;
            }
            ASSERT_TRUE(cluster().start_again()) << "pg_ctl start failed";
        }
        // pg_ctl has waited until the database takes connections again: the database is back.
        const auto took = time_to_good_answers(token, std::chrono::seconds(30));
        load.stop();
        EXPECT_EQ(load.odd(), std::vector<std::string>{});
        std::printf("[ figures  ] %s under load (%ld answers): from the database's return to a good answer:\n",
                    way.name, load.answered());
        for (const auto& p : probes()) {
            const auto at = took.find(p.name);
            EXPECT_TRUE(at != took.end()) << p.name << " never answered again";
            if (at != took.end()) std::printf("[ figures  ]   %-28s %8.1f ms\n", p.name, at->second);
        }
        every_probe_answers(token, "after");
    }
}

// Connections ended by the server (pg_terminate_backend) between requests: the next request on each route
// finds its connection gone before using it and answers on a new one, without a failure.
TEST_P(Reconnect, ConnectionsTheServerEndedAreReplacedBeforeUse) {
    const auto token = sign_in("13800000001");
    for (int round = 0; round < 3; ++round) {
        // Several requests at once, so that more than one pooled connection of each kind is open.
        {
            Load load(port(), token, 4);
            for (int i = 0; i < 3; ++i) every_probe_answers(token, "warming");
        }
        ASSERT_GT(connections_to_database(), 1);
        admin("SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '" + database_name() +
              "'");
        for (int i = 0; i < 500 && connections_to_database() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(connections_to_database(), 0);
        for (int i = 0; i < 3; ++i) every_probe_answers(token, "after the connections ended");
    }
}

// Work whose connection is lost while it runs fails with the database unavailable and is not run again (it may
// have written); the session is connected again for the next work.
TEST_P(Reconnect, WorkThatMetALostConnectionFailsOnceAndTheSessionComesBack) {
    stop();
    storage_.sessions = 1;
    start();
    auto& db = backend().database();
    // The routes' kept statements are prepared on the one session before it is lost.
    const auto token = sign_in("13800000002");
    every_probe_answers(token, "before the loss");
    auto setup = [](Sql& sql) { sql.session << "CREATE TABLE lost_probe (id BIGINT PRIMARY KEY)"; };
    ASSERT_TRUE(db.run_now(setup).has_value());
    auto count = [](Sql& sql) {
        long long n = 0;
        sql.session << "SELECT COUNT(*) FROM lost_probe", soci::into(n);
        return n;
    };
    int runs = 0;
    auto insert_then_lose = [&](long long id) {
        return [&runs, id](Sql& sql) {
            ++runs;
            sql.session << "INSERT INTO lost_probe (id) VALUES (:i)", soci::use(id);
            sql.session << "SELECT pg_terminate_backend(pg_backend_pid())";
        };
    };
    // Without a transaction the row was written before the loss; in one it was not.
    auto plain = insert_then_lose(1);
    auto lost = db.run_now(plain);
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error().kind, StoreErrorKind::Unavailable) << lost.error().message;
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(db.run_now(count).value_or(-1), 1);

    auto in_one = [&](Sql& sql) {
        sql.session << "BEGIN";
        insert_then_lose(2)(sql);
        sql.session << "COMMIT";
    };
    runs = 0;
    auto lost_again = db.run_now(in_one);
    ASSERT_FALSE(lost_again.has_value());
    EXPECT_EQ(lost_again.error().kind, StoreErrorKind::Unavailable) << lost_again.error().message;
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(db.run_now(count).value_or(-1), 1);
    // The one session keeps working, with its kept statements prepared anew.
    for (long long id = 10; id < 13; ++id) {
        auto again = [id](Sql& sql) { sql.session << "INSERT INTO lost_probe (id) VALUES (:i)", soci::use(id); };
        ASSERT_TRUE(db.run_now(again).has_value());
    }
    EXPECT_EQ(db.run_now(count).value_or(-1), 4);
    every_probe_answers(token, "after the loss");
}

INSTANTIATE_TEST_SUITE_P(Engines, Reconnect, testing::Values(EngineKind::Postgres), engine_label);

}  // namespace
}  // namespace tw::test
