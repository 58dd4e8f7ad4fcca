// The traffic of signed-in windows against real `tidewell-backend` processes, beside a bare Beast handler at the
// same offered rate. Each window makes, per hour, what the interface's code makes: the 60 s polls of the unread
// count and of the anomaly page (60 each), the briefings poll while shown (15), usage uploads (12), watchlist
// reads and writes (3 each) and an alert claim (1), about 154 requests. Arrivals are open-loop: Poisson at
// users x 154 / 3600 a second, held whether or not replies keep up, each for a user drawn at random. A user keeps
// its connection while it is younger than the server's idle limit, else opens a new one, from its own loopback
// address (127.x.y.z, 16 users an address, under the per-address cap); a reused connection the server has closed is
// opened again once, as a browser does. Users, sessions and one alert rule each are written straight into the
// database. PostgreSQL (the tests' temporary cluster) is served by two processes, SQLite by one.
// Phases alternate between the backend and the bare handler (one process, as many threads as a backend process)
// after a warm-up on the backend. Printed per route: p50, p99 and max over the phases, errors, and the p99 over the
// bare handler's p99 of the same round (median); per target: offered and achieved rate, new connections and reopened
// ones, the generator's lag, the servers' CPU and resident memory, database connections and the load average.
//
//   bench_backend_traffic [--users N,N,...] [--engines sqlite,postgres] [--seconds S] [--rounds R] [--warmup S]
//                         [--backend PATH] [--compare PATH] [--threads N]
//
// --compare runs a second backend binary on a database of its own, seeded the same, in the same rounds.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sodium.h>

#include "backend/core/sessions.hpp"
#include "backend/postgres_cluster.hpp"
#include "backend/store/database.hpp"
#include "bare_server.hpp"
#include "process_figures.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Errors come back as the first tuple element, so request() can count a failed connect, write or
// read instead of losing its coroutine to an exception.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// address_of() divides the user number by this: users 0 to 15 share the first address, 16 to 31
// the second.
constexpr int kUsersPerAddress = 16;
// The server closes a connection idle for 10 s; a window reuses one only while it is younger than this.
constexpr auto kIdleHold = std::chrono::seconds(9);
// Connections the generator keeps idle at most (within its descriptor limit); past it the oldest are closed.
constexpr std::size_t kMaxIdle = 12'000;
// Arrivals beyond this are not sent: schedule() counts them as dropped and as errors of their
// route, so an overloaded run shows up in the table.
constexpr std::size_t kMaxInFlight = 6'000;
// Applied to the connect and then again to the write and read together; run() also derives its
// wait for the last replies from it.
constexpr auto kRequestLimit = std::chrono::seconds(10);

// per_hour serves twice: the sum over the routes sets the offered rate, and its share of that sum
// is the chance that an arrival takes this route. polled only marks the row in print().
struct Route {
    const char* name;
    double per_hour;
    bool polled;
};
// A route's index here is its number throughout: the cases of make(), the test for routes 4 and 5
// in request(), and the per-route vectors of Phase and Figures. Reordering or inserting a row
// means changing those cases too.
const std::vector<Route> kRoutes{
    {"GET /messages/unread-count", 60, true}, {"GET /anomaly/alerts", 60, true}, {"GET /ai/briefings", 15, true},
    {"POST /analytics/collect", 12, false},   {"GET /watchlist", 3, false},      {"PUT /watchlist", 3, false},
    {"POST /alerts/{id}/trigger", 1, false},
};
// With the table above: 60 + 60 + 15 + 12 + 3 + 3 + 1 = 154.
double per_user_hour() {
    double sum = 0;
    for (const auto& r : kRoutes) sum += r.per_hour;
    return sum;
}

// The first three fields are the averages over 1, 5 and 15 minutes.
std::string loadavg() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Nearest rank without interpolation; v is a copy because nth_element reorders it. Of 101 samples
// the p99 is index 0.99 x 100 + 0.5, cut to 99; of 10 samples it is index 9, the largest. No
// samples give 0.
double quantile(std::vector<float> v, double q) {
    if (v.empty()) return 0;
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
    return v[i];
}

// With an even count this takes the upper of the two middle values: of 4 values, the one at index
// 2 after sorting.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ---- processes --------------------------------------------------------------------------------------------------

// Descriptors of a process open on a file.
int open_on(pid_t pid, const std::string& path) {
    // Each entry of this directory is a link to what the descriptor has open, so comparing link
    // targets with the path counts the open handles. An unreadable directory counts as 0.
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    int n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            char target[4096];
            const std::string link = dir + "/" + e->d_name;
            const ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
            // readlink does not end its result with a zero byte, hence the explicit length. The
            // entries "." and ".." are not links and fail here with -1. The whole path must match,
            // so a file that merely begins with the same name is not counted.
            if (len > 0 && std::string(target, static_cast<std::size_t>(len)) == path) ++n;
        }
        ::closedir(d);
    }
    return n;
}

// The probe socket is closed on return, which leaves the number free for the child to bind.
std::uint16_t free_port() {
    asio::io_context io;
    tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// Tries a real connect every 50 ms until one is accepted or the limit has passed. Each try uses a
// new socket, which closes as it goes out of scope.
bool wait_listening(std::uint16_t port, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        asio::io_context io;
        tcp::socket s(io);
        boost::system::error_code ec;
        s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        if (!ec) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A pid of -1 means there is no process to stop; the callers of start_backend() read it as a
// failed start.
struct Child {
    pid_t pid = -1;
    std::uint16_t port = 0;
};

// Waits for the process to end, so its port and database are released on return. Resetting the pid
// makes a second call harmless, which happens when start_backend() has already stopped a child
// that stop_target() then visits.
void stop_child(Child& c) {
    if (c.pid <= 0) return;
    ::kill(c.pid, SIGTERM);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    c.pid = -1;
}

// Forks, runs the binary in the child and returns once its port accepts connections. When it does
// not within 60 s, the child is stopped and the result has pid -1.
Child start_backend(const std::string& binary, const std::string& database, unsigned threads, bool create,
                    const std::filesystem::path& log) {
    Child c;
    c.port = free_port();
    const std::string listen = "127.0.0.1:" + std::to_string(c.port);
    const std::string thread_text = std::to_string(threads);
    c.pid = ::fork();
    if (c.pid == 0) {
        // Append mode matters because the processes of one target share a log: neither overwrites
        // what the other wrote.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        // These are pointers into strings of this function, which stay alive in the child until
        // execv replaces it. The list must end with a null pointer.
        std::vector<const char*> args{binary.c_str(),   "--listen",  listen.c_str(),     "--database",
                                      database.c_str(), "--threads", thread_text.c_str()};
        if (create) args.push_back("--create");
        args.push_back(nullptr);
        ::execv(binary.c_str(), const_cast<char* const*>(args.data()));
        ::_exit(127);
    }
    // A failed execv is not reported directly: the child exits with 127, and the parent notices
    // only that nothing listens on the port.
    if (!wait_listening(c.port, std::chrono::seconds(60))) {
        std::fprintf(stderr, "%s did not start (see %s)\n", binary.c_str(), log.c_str());
        stop_child(c);
    }
    return c;
}

// The bare handler in a process of its own: the child prints its port, and serves until its input closes.
int serve_bare(unsigned threads) {
    // A write to a connection the client has closed then returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    bench::BareServer bare(R"({"count":0,"alerts":[],"has_more":false,"next_before":null})", threads);
    std::printf("%u\n", bare.port());
    // Standard output is a pipe here and therefore block buffered; without the flush start_bare()
    // would keep waiting for the line with the port.
    std::fflush(stdout);
    char c;
    // The read blocks until the parent closes its end of the pipe, or exits, and then gives 0.
    // Returning destroys the server, which stops and joins its threads.
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

// input is the write end of the child's standard input. Holding it open keeps the child serving;
// closing it is the signal to stop.
struct BareChild : Child {
    int input = -1;
};

// Runs this same program again with --bare, which main() hands to serve_bare(). One pipe becomes
// the child's input and the other its output, over which it reports its port.
BareChild start_bare(unsigned threads) {
    int to_child[2], from_child[2];
    BareChild c;
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return c;
    c.pid = ::fork();
    // The child must close its own copy of to_child's write end: while that stays open, its read
    // of standard input would never reach the end.
    if (c.pid == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        ::close(to_child[1]);
        ::close(from_child[0]);
        const std::string t = std::to_string(threads);
        ::execl("/proc/self/exe", "bench_backend_traffic", "--bare", t.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // Read up to the newline or the end of the pipe. If the child ended without printing, the line
    // is empty, atoi gives 0, and main() takes port 0 as a failed start.
    std::string line;
    char ch;
    while (::read(from_child[0], &ch, 1) == 1 && ch != '\n') line += ch;
    ::close(from_child[0]);
    c.port = static_cast<std::uint16_t>(std::atoi(line.c_str()));
    c.input = to_child[1];
    return c;
}

// The input is closed before the wait, since the child ends only when it sees that; in the
// opposite order waitpid would block forever.
void stop_bare(BareChild& c) {
    if (c.input >= 0) ::close(c.input);
    c.input = -1;
    int status = 0;
    if (c.pid > 0) ::waitpid(c.pid, &status, 0);
    c.pid = -1;
}

// ---- the seeded users -------------------------------------------------------------------------------------------

struct User {
    // Sent as the bearer token; the database holds its hash, written by seed().
    std::string token;
    // The id of the user's alert rule, which make() puts into the path of the trigger request.
    long long rule = 0;
    asio::ip::address_v4 address;
    std::mutex mu;  // guards what follows
    // At most one connection is parked here. It is null while a request has taken it, so a second
    // request of the same user at that time opens its own.
    std::unique_ptr<beast::tcp_stream> idle;
    Clock::time_point idle_since;
    // Keyed by target id, because the backend and the compared one keep separate watchlists with
    // separate stamps.
    std::map<int, std::string> updated_at;  // of the user's watchlist, as each target last answered
};

// The address number a is spread over the last three parts, 250 values each for the third and
// fourth. User 100 has a = 6 and gets 1, 0 and 7; user 4,000 has a = 250 and gets 1, 1 and 1; user
// 1,000,000 has a = 62,500 and gets 2, 0 and 1.
asio::ip::address_v4 address_of(int user) {
    const unsigned a = static_cast<unsigned>(user / kUsersPerAddress);
    return asio::ip::make_address_v4("127." + std::to_string(1 + a / 62'500) + "." + std::to_string(a / 250 % 250) +
                                     "." + std::to_string(a % 250 + 1));
}

// Used both by seed(), for the hash in the sessions table, and by main(), for the text the user
// sends; the two must agree or the sessions are not found.
std::string token_of(int user) { return "bench-window-token-" + std::to_string(user); }

// Users with a phone, a session each (the token_of text) and one enabled alert rule, in rows of 1,000 a statement.
bool seed(tw::backend::store::Database& db, int users, std::vector<long long>& rules) {
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string stamp = "2026-12-16T09:30:00.000Z";
    // The rows and their COMMIT go through one Sql object, and the rule ids are read back
    // afterwards with the same one.
    auto work = [&](tw::backend::store::Sql& sql) {
        sql.session << "BEGIN";
        // With 2,500 users the three passes cover 0 to 999, 1000 to 1999 and 2000 to 2499. Users
        // are inserted before the sessions and rules that name them.
        for (int first = 0; first < users; first += 1000) {
            std::string u = "INSERT INTO users (id, phone, created_at) VALUES ";
            std::string s = "INSERT INTO sessions (token_hash, user_id, device_id, created_at, expires_at) VALUES ";
            std::string r =
                "INSERT INTO alert_rules (user_id, code, condition, target_price, status, created_at, "
                "updated_at) VALUES ";
            for (int i = first; i < std::min(users, first + 1000); ++i) {
                const std::string id = "'bench_" + std::to_string(i) + "'";
                const std::string sep = i == first ? "" : ",";
                // Adding the user number to an 11-digit base gives each user a different phone
                // number of the same length.
                u += sep + "(" + id + ", '" + std::to_string(13'000'000'000LL + i) + "', " + std::to_string(now) + ")";
                // The session expires 30 days after seeding, far beyond the length of a run.
                s += sep + "('" + tw::backend::token_hash(token_of(i)) + "', " + id + ", 'bench', " +
                     std::to_string(now) + ", " + std::to_string(now + 30 * 24 * 3600) + ")";
                r += sep + "(" + id + ", '600000', 'above', 10, 'enabled', '" + stamp + "', '" + stamp + "')";
            }
            sql.session << u;
            sql.session << s;
            sql.session << r;
        }
        sql.session << "COMMIT";
        // Indexed by user number; an entry stays 0 if no rule is found for that user.
        rules.assign(static_cast<std::size_t>(users), 0);
        static constexpr tw::backend::store::Query kRules{"bench.rules", "SELECT id, user_id FROM alert_rules"};
        for (const auto& [id, user_id] : sql.rows<long long, std::string>(kRules)) {
            // Skips the six characters of "bench_": for "bench_42" atoi sees "42", and the id goes
            // to rules[42]. The rows may therefore come in whatever order the database returns
            // them.
            const int user = std::atoi(user_id.c_str() + 6);
            if (user >= 0 && user < users) rules[static_cast<std::size_t>(user)] = id;
        }
    };
    auto done = db.run_now(work);
    if (!done) std::fprintf(stderr, "seeding failed: %s\n", done.error().message.c_str());
    return done.has_value();
}

// ---- the load ---------------------------------------------------------------------------------------------------

struct Phase {
    // Guards ms, errors, lag_ms and first_error, which coroutines on several threads write. The
    // atomics below need no lock, and offered is written by schedule() alone.
    std::mutex mu;
    // One list of latencies per route, holding replies with a 2xx status only; other outcomes go
    // to errors through fail().
    std::vector<std::vector<float>> ms = std::vector<std::vector<float>>(kRoutes.size());
    std::vector<int> errors = std::vector<int>(kRoutes.size());
    std::vector<float> lag_ms;
    std::string first_error;
    // Raised by schedule() before a request is spawned and lowered as the last step of request();
    // run() waits for it to reach zero.
    std::atomic<int> in_flight{0};
    std::atomic<int> answered{0}, connects{0}, reopened{0}, dropped{0};
    int offered = 0;

    // Counts each failure but keeps the text of the first one only, which print() shows under the
    // target's figures.
    void fail(int route, std::string why) {
        std::lock_guard lock(mu);
        ++errors[static_cast<std::size_t>(route)];
        if (first_error.empty()) first_error = std::string(kRoutes[static_cast<std::size_t>(route)].name) + ": " + why;
    }
};

class Load {
public:
    // Keeps a reference to the users, so the vector must outlive this object; main() creates it
    // first.
    Load(std::vector<std::unique_ptr<User>>& users, unsigned threads) : users_(users), threads_(threads) {}

    // One phase of `seconds` at `rate` a second against `ports` (user i on ports[i % size]); waits for the replies.
    void run(Phase& phase, int target, const std::vector<std::uint16_t>& ports, bool bare, double rate, double seconds,
             std::uint64_t seed) {
        // Set before the threads exist and unchanged until they are joined, so the coroutines read
        // it without a lock.
        target_ = target;
        asio::io_context io;
        // Keeps io.run() from returning in the threads before the first coroutine is queued, or
        // while nothing is pending.
        auto guard = asio::make_work_guard(io);
        std::vector<std::thread> pool;
        for (unsigned i = 0; i < threads_; ++i) pool.emplace_back([&] { io.run(); });
        std::promise<void> scheduled;
        // The completion handler runs when schedule() finishes, also if it ends with an exception,
        // so the wait on the promise below cannot hang on that.
        asio::co_spawn(io, schedule(io, phase, ports, bare, rate, seconds, seed),
                       [&](std::exception_ptr) { scheduled.set_value(); });
        // The idle connections are closed past the hold, and past the cap the oldest first.
        std::atomic<bool> done{false};
        std::thread reaper([&] {
            while (!done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                reap();
            }
        });
        scheduled.get_future().wait();
        // Allows 10 + 2 = 12 s for the last replies. Requests still open then are abandoned by
        // io.stop() and enter neither the latencies nor the errors.
        const auto drain_end = Clock::now() + kRequestLimit + std::chrono::seconds(2);
        while (phase.in_flight > 0 && Clock::now() < drain_end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The reaper goes first, as it walks over the same users; then the pool is stopped and
        // joined, after which no coroutine touches the phase any more.
        done = true;
        reaper.join();
        guard.reset();
        io.stop();
        for (auto& t : pool) t.join();
        // The next phase (another target) starts without connections.
        for (auto& u : users_) {
            std::lock_guard lock(u->mu);
            // The streams are tied to this call's io_context, so they must be gone before it is
            // destroyed on return.
            u->idle.reset();
        }
    }

private:
    void reap() {
        const auto now = Clock::now();
        // The first pass closes what is too old and collects the ages of the rest; the second is
        // needed only when more than kMaxIdle remain.
        std::vector<Clock::duration> ages;
        for (auto& u : users_) {
            std::lock_guard lock(u->mu);
            if (!u->idle) continue;
            if (now - u->idle_since >= kIdleHold)
                u->idle.reset();
            else
                ages.push_back(now - u->idle_since);
        }
        if (ages.size() <= kMaxIdle) return;
        // Puts the age that has kMaxIdle younger or equal ones before it at that index. With
        // 12,500 distinct ages, closing those at or above it removes the 500 oldest and leaves
        // 12,000.
        std::nth_element(ages.begin(), ages.begin() + static_cast<std::ptrdiff_t>(kMaxIdle), ages.end());
        const auto limit = ages[kMaxIdle];
        for (auto& u : users_) {
            std::lock_guard lock(u->mu);
            // Ages are taken against the same now as in the first pass, so they compare exactly. A
            // connection parked since then has a negative age and stays.
            if (u->idle && now - u->idle_since >= limit) u->idle.reset();
        }
    }

    // The ports are taken by value because the coroutine runs on after the call that creates it;
    // the phase is a reference and must outlive the run, as the one in measure() does.
    asio::awaitable<void> schedule(asio::io_context& io, Phase& phase, std::vector<std::uint16_t> ports, bool bare,
                                   double rate, double seconds, std::uint64_t seed) {
        std::mt19937_64 rng(seed);
        // Exponential gaps between arrivals make the process Poisson. At 10,000 users the rate is
        // about 428 a second, a mean gap of about 2.3 ms.
        std::exponential_distribution<double> gap(rate);
        std::uniform_int_distribution<int> pick_user(0, static_cast<int>(users_.size()) - 1);
        std::vector<double> weights;
        for (const auto& r : kRoutes) weights.push_back(r.per_hour);
        std::discrete_distribution<int> pick_route(weights.begin(), weights.end());
        asio::steady_timer timer(io);
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        auto at = start;
        for (;;) {
            // The next arrival counts from the planned time of the last one, not from the clock. A
            // generator that falls behind therefore issues the overdue arrivals at once and keeps
            // the offered rate.
            at += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gap(rng)));
            if (at >= end) break;
            if (at > Clock::now()) {
                timer.expires_at(at);
                co_await timer.async_wait(kTuple);
            }
            ++phase.offered;
            {
                std::lock_guard lock(phase.mu);
                // How late the generator itself is against its plan; a large p99 of this means the
                // latencies include its own delay.
                phase.lag_ms.push_back(std::chrono::duration<float, std::milli>(Clock::now() - at).count());
            }
            // Drawn before the limit is checked, so a dropped arrival uses up the same random
            // numbers as a sent one. Equal seeds thus give the same gaps, users and routes however
            // fast the target answers.
            const int user = pick_user(rng), route = pick_route(rng);
            if (phase.in_flight >= static_cast<int>(kMaxInFlight)) {
                ++phase.dropped;
                phase.fail(route, "the generator's in-flight limit");
                continue;
            }
            // Counted here and not inside request(), since the coroutine may start later:
            // otherwise run() could see zero while a spawned request has yet to begin.
            ++phase.in_flight;
            // The user number picks the port, so a user stays with one process and a parked
            // connection leads to the right one. With two processes even users go to the first,
            // odd ones to the second.
            asio::co_spawn(io,
                           request(phase, ports[static_cast<std::size_t>(user) % ports.size()], bare, user, route, at),
                           asio::detached);
        }
    }

    // Builds the request for a route number of kRoutes. Route 5 locks the user's mutex, which is
    // not recursive, so the caller must not hold it.
    http::request<http::string_body> make(int user, int route) {
        User& u = *users_[static_cast<std::size_t>(user)];
        http::request<http::string_body> req;
        req.version(11);
        req.set(http::field::host, "127.0.0.1");
        req.set(http::field::authorization, "Bearer " + u.token);
        auto json = [&](http::verb verb, std::string target, std::string body) {
            req.method(verb);
            req.target(std::move(target));
            req.set(http::field::content_type, "application/json");
            req.body() = std::move(body);
        };
        switch (route) {
            case 0:
                req.method(http::verb::get), req.target("/api/messages/unread-count");
                break;
            case 1:
                req.method(http::verb::get), req.target("/api/anomaly/alerts?days=30&limit=100");
                break;
            case 2:
                req.method(http::verb::get), req.target("/api/ai/briefings?day=2026-12-16");
                break;
            case 3: {
                // Five events in one upload; the comma goes before each but the first, which keeps
                // the array valid JSON.
                std::string events = "[";
                for (int i = 0; i < 5; ++i)
                    events += std::string(i ? "," : "") +
                              R"({"event":"page_view","ts":"2026-12-16T09:30:00.000Z","anon_id":"a)" +
                              std::to_string(user) + R"(","session_id":"s)" + std::to_string(user) +
                              R"(","props":{"page":"watchlist"}})";
                json(http::verb::post, "/api/analytics/collect", R"({"events":)" + events + "]}");
                break;
            }
            case 4:
                req.method(http::verb::get), req.target("/api/watchlist");
                break;
            case 5: {
                std::string updated;
                {
                    std::lock_guard lock(u.mu);
                    // The lookup creates an empty entry the first time, which is sent as null.
                    // Later writes send the stamp this target last returned, in quotes.
                    const std::string& last = u.updated_at[target_];
                    updated = last.empty() ? "null" : "\"" + last + "\"";
                }
                json(http::verb::put, "/api/watchlist",
                     R"({"codes":[{"market":"sh","symbol":"600000","code":"600000","pinned":false,"order":0}],)"
                     R"("updated_at":)" +
                         updated + R"(,"schema_version":2})");
                break;
            }
            default:
                json(http::verb::post, "/api/alerts/" + std::to_string(u.rule) + "/trigger",
                     R"({"price":10.5,"triggered_at":"2026-12-16T09:30:00.000Z"})");
        }
        // Sets the content length from the body, so it has to come after the body is filled in.
        req.prepare_payload();
        return req;
    }

    // Carries one arrival from start to finish: takes the user's parked connection or opens one,
    // exchanges the request, records the outcome and parks the connection again.
    asio::awaitable<void> request(Phase& phase, std::uint16_t port, bool bare, int user, int route,
                                  Clock::time_point at) {
        User& u = *users_[static_cast<std::size_t>(user)];
        auto req = make(user, route);
        std::unique_ptr<beast::tcp_stream> stream;
        {
            std::lock_guard lock(u.mu);
            // Taking the connection out under the lock makes this request its sole owner. One past
            // the hold is not moved, and the reset on the next line closes it.
            if (u.idle && Clock::now() - u.idle_since < kIdleHold) stream = std::move(u.idle);
            u.idle.reset();
        }
        bool reused = stream != nullptr;
        std::string why;
        http::response<http::string_body> res;
        bool ok = false;
        // A second attempt happens only when the first used a parked connection and failed on it;
        // a failure on a new connection ends the loop.
        for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
            if (!stream) {
                auto executor = co_await asio::this_coro::executor;
                tcp::socket socket(executor);
                boost::system::error_code ec;
                socket.open(tcp::v4(), ec);
                // Binding before the connect sets the source address the server sees; port 0
                // leaves the local port to the system.
                if (!ec) socket.bind({u.address, 0}, ec);
                if (ec) {
                    why = "bind: " + ec.message();
                    break;
                }
                stream = std::make_unique<beast::tcp_stream>(std::move(socket));
                stream->expires_after(kRequestLimit);
                auto [cec] =
                    co_await stream->async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), kTuple);
                // Counts attempts to connect, including those that fail.
                ++phase.connects;
                if (cec) {
                    why = "connect: " + cec.message();
                    break;
                }
            }
            stream->expires_after(kRequestLimit);
            beast::flat_buffer buffer;
            // The buffer and the reply start empty on each attempt, so a partly read reply from a
            // closed connection does not mix with the next one.
            res = {};
            auto [wec, w] = co_await http::async_write(*stream, req, kTuple);
            boost::system::error_code rec;
            // After a failed write there is nothing to read, and rec stays without an error; the
            // message below then comes from the write.
            if (!wec) std::tie(rec, std::ignore) = co_await http::async_read(*stream, buffer, res, kTuple);
            if (!wec && !rec) {
                ok = true;
                break;
            }
            why = wec ? "write: " + wec.message() : "read: " + rec.message();
            // An empty pointer is what makes the next pass open a new connection.
            stream.reset();
            if (!reused) break;
            // The server closed the idle connection this one found: once more on a new one.
            reused = false;
            ++phase.reopened;
        }
        // Measured from the planned arrival, so generator lag, connecting and a repeated attempt
        // all count. An arrival planned at 100 ms, sent at 103 and answered at 110 gives 10 ms.
        const float ms = std::chrono::duration<float, std::milli>(Clock::now() - at).count();
        // Stays 0 when no reply came, and fail() then gets the connection error instead of a
        // status.
        const int status = ok ? static_cast<int>(res.result_int()) : 0;
        if (ok && status / 100 == 2) {
            ++phase.answered;
            std::lock_guard lock(phase.mu);
            phase.ms[static_cast<std::size_t>(route)].push_back(ms);
        } else {
            phase.fail(route, ok ? "HTTP " + std::to_string(status) + " " + res.body().substr(0, 160) : why);
        }
        // Reading and writing the watchlist both return the stamp that the next write must send.
        // The bare handler's fixed body has none.
        if (ok && !bare && (route == 4 || route == 5) && status == 200) {
            const auto& b = res.body();
            const auto key = b.find("\"updated_at\":\"");
            if (key != std::string::npos) {
                // The searched text is 14 characters long, so the stamp starts there and runs to
                // the next quote. A null stamp does not match, as the text includes the opening
                // quote, and the old one is kept.
                const auto from = key + 14, to = b.find('"', key + 14);
                std::lock_guard lock(u.mu);
                u.updated_at[target_] = b.substr(from, to - from);
            }
        }
        if (ok && res.keep_alive()) {
            std::lock_guard lock(u.mu);
            // Another request of this user may have parked its connection in the meantime; that
            // one stays, and this one closes when the coroutine ends.
            if (!u.idle) {
                u.idle = std::move(stream);
                u.idle_since = Clock::now();
            }
        }
        // Comes last, since run() ends the phase once this is zero and results recorded later
        // could be missed.
        --phase.in_flight;
    }

    std::vector<std::unique_ptr<User>>& users_;
    unsigned threads_;
    int target_ = 0;  // the phase's, whose watchlist stamps the users send
};

// ---- targets and their figures ----------------------------------------------------------------------------------

struct Target {
    // The target's position in the list, and the key of its stamps in User::updated_at.
    int id = 0;
    std::string label;
    bool bare = false;
    std::vector<Child> backends;
    BareChild bare_child;
    std::string database;  // the backend's
    // Empty for PostgreSQL and the bare handler; database_connections() uses that to choose how to
    // count.
    std::string sqlite_path;
    // The benchmark's own access to the database: it seeds the users and later counts the server's
    // connections.
    std::unique_ptr<tw::backend::store::Database> monitor;
    std::vector<std::uint16_t> ports() const {
        if (bare) return {bare_child.port};
        std::vector<std::uint16_t> p;
        for (const auto& c : backends) p.push_back(c.port);
        return p;
    }
    std::vector<pid_t> pids() const {
        if (bare) return {bare_child.pid};
        std::vector<pid_t> p;
        for (const auto& c : backends) p.push_back(c.pid);
        return p;
    }
};

// measure() appends one phase to these series. main() keeps one set for each round and folds it
// into the set that print() shows.
struct Figures {
    std::vector<std::vector<float>> ms = std::vector<std::vector<float>>(kRoutes.size());
    std::vector<int> errors = std::vector<int>(kRoutes.size());
    // Milliseconds as measure() stores them. In the sets kept over the rounds, the backends'
    // entries are ratios to the bare handler's p99 where that is above zero.
    std::vector<std::vector<double>> p99 = std::vector<std::vector<double>>(kRoutes.size());  // per round
    std::vector<double> achieved, offered, cpu, rss, db, connects, reopened, lag99;
    std::string first_error, load;
};

// For SQLite the open handles on the database file, summed over the processes; for PostgreSQL the
// server's own list of sessions without the one that asks. A failed query gives -1.
int database_connections(Target& t) {
    if (t.bare) return 0;
    if (!t.sqlite_path.empty()) {
        int n = 0;
        for (pid_t p : t.pids()) n += open_on(p, t.sqlite_path);
        return n;
    }
    long long n = 0;
    auto work = [&](tw::backend::store::Sql& sql) {
        sql.session << "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
                       "pg_backend_pid()",
            soci::into(n);
    };
    if (!t.monitor->run_now(work)) return -1;
    return static_cast<int>(n);
}

// Runs one phase against one target and appends its figures to f. The processes are read before
// and after, so they must stay up throughout.
void measure(Load& load, Target& t, Figures& f, double rate, double seconds, std::uint64_t seed) {
    Phase phase;
    const auto pids = t.pids();
    std::vector<long long> ticks0;
    for (pid_t p : pids) ticks0.push_back(bench::cpu_ticks(p));
    const auto t0 = Clock::now();
    load.run(phase, t.id, t.ports(), t.bare, rate, seconds, seed);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = 0, rss = 0;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        // Ticks become seconds and then a share of the time passed, summed over the processes. At
        // 100 ticks a second, 3,000 ticks in 20 s are 150 %, one and a half cores. The time
        // includes the wait for the last replies.
        cpu += 100.0 * static_cast<double>(bench::cpu_ticks(pids[i]) - ticks0[i]) /
               static_cast<double>(::sysconf(_SC_CLK_TCK)) / wall;
        rss += bench::rss_mib(pids[i]);
    }
    f.cpu.push_back(cpu);
    f.rss.push_back(rss);
    f.db.push_back(database_connections(t));
    // Rates are per second of planned arrivals, without the wait at the end.
    f.offered.push_back(phase.offered / seconds);
    f.achieved.push_back(phase.answered / seconds);
    f.connects.push_back(phase.connects / seconds);
    f.reopened.push_back(phase.reopened / seconds);
    f.lag99.push_back(quantile(phase.lag_ms, 0.99));
    f.load = loadavg();
    for (std::size_t r = 0; r < kRoutes.size(); ++r) {
        // The p99 is kept per phase, while the samples are pooled for the quantiles over the whole
        // run.
        f.p99[r].push_back(quantile(phase.ms[r], 0.99));
        f.ms[r].insert(f.ms[r].end(), phase.ms[r].begin(), phase.ms[r].end());
        f.errors[r] += phase.errors[r];
    }
    if (f.first_error.empty()) f.first_error = phase.first_error;
}

// A route without an entry for that round gets 0, which fold() takes as having no reference to
// divide by.
std::vector<double> round_p99(const Figures& f, std::size_t round) {
    std::vector<double> out;
    for (std::size_t r = 0; r < kRoutes.size(); ++r) out.push_back(round < f.p99[r].size() ? f.p99[r][round] : 0);
    return out;
}

// targets and figs must have the same order and length. The p50, p99 and max come from the pooled
// samples of the rounds, whereas p99/bare is the median of the rounds' ratios.
void print(const std::string& title, double rate, const std::vector<Target>& targets, std::vector<Figures>& figs) {
    std::printf("\n== %s: offered %.0f req/s\n", title.c_str(), rate);
    std::printf("%-28s %-12s %8s %8s %8s %8s %7s %10s\n", "route", "target", "answered", "p50 ms", "p99 ms", "max ms",
                "errors", "p99/bare");
    for (std::size_t r = 0; r < kRoutes.size(); ++r) {
        for (std::size_t t = 0; t < targets.size(); ++t) {
            const Figures& f = figs[t];
            char ratio[16] = "-";
            if (!targets[t].bare) std::snprintf(ratio, sizeof ratio, "%.2f", median(f.p99[r]));
            std::vector<float> v = f.ms[r];
            const double mx = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
            // The route's name is printed on its first row only, with the targets' rows below it.
            std::printf("%-28s %-12s %8zu %8.2f %8.2f %8.1f %7d %10s%s\n", t == 0 ? kRoutes[r].name : "",
                        targets[t].label.c_str(), v.size(), quantile(v, 0.5), quantile(v, 0.99), mx, f.errors[r], ratio,
                        kRoutes[r].polled && !targets[t].bare ? "  (polled)" : "");
        }
    }
    std::printf("%-12s %9s %9s %8s %8s %8s %8s %9s %6s  %s\n", "target", "offered/s", "achieved/s", "conn/s",
                "reopen/s", "lag p99", "CPU %", "RSS MiB", "db", "load average (at the last phase)");
    for (std::size_t t = 0; t < targets.size(); ++t) {
        const Figures& f = figs[t];
        std::printf("%-12s %9.0f %9.0f %8.0f %8.1f %8.2f %8.0f %9.1f %6.0f  %s\n", targets[t].label.c_str(),
                    median(f.offered), median(f.achieved), median(f.connects), median(f.reopened), median(f.lag99),
                    median(f.cpu), median(f.rss), median(f.db), f.load.c_str());
        if (!f.first_error.empty()) std::printf("    first error: %s\n", f.first_error.c_str());
    }
    std::fflush(stdout);
}

struct Settings {
    std::vector<int> users{10'000, 30'000, 100'000};
    std::vector<std::string> engines{"postgres", "sqlite"};
    double seconds = 20, warmup = 20;
    int rounds = 3;
    // Threads of the generator; the servers' thread counts follow the hardware instead.
    unsigned threads = 3;
    // An empty compare means there is no second backend.
    std::string backend, compare;
};

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(item);
    return out;
}

// Starts one backend, seeds the database, then starts the rest. On failure it returns false and
// leaves what is already running in t, for the caller to end with stop_target().
bool start_target(Target& t, const std::string& binary, const std::string& engine, const std::filesystem::path& folder,
                  int users, std::vector<long long>& rules) {
    // hardware_concurrency() may give 0 when it is unknown; 2 is the least. main() uses the same
    // expression for the bare handler.
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    const int processes = engine == "postgres" ? 2 : 1;
    if (engine == "postgres") {
        auto* cluster = tw::test::PostgresCluster::shared();
        if (cluster == nullptr) {
            std::fprintf(stderr, "PostgreSQL did not start: %s\n", tw::test::PostgresCluster::failure().c_str());
            return false;
        }
        t.database = cluster->fresh_database();
    } else {
        // Label and user count are both in the name, as in backend-10000.sqlite, so each size and
        // each binary starts with a file of its own.
        t.sqlite_path = (folder / (t.label + "-" + std::to_string(users) + ".sqlite")).string();
        t.database = "sqlite:" + t.sqlite_path;
    }
    const auto log = folder / (t.label + ".log");
    t.backends.push_back(start_backend(binary, t.database, threads, engine == "sqlite", log));
    if (t.backends.back().pid < 0) return false;
    tw::backend::store::DatabaseOptions options;
    options.sessions = 1;
    options.read_connections = 1;
    // Opened after the first backend is listening, and with one session and one read connection,
    // so it adds little beside the server's own connections.
    auto db = tw::backend::store::Database::open(t.database, options);
    if (!db) {
        std::fprintf(stderr, "%s: %s\n", t.label.c_str(), db.error().c_str());
        return false;
    }
    t.monitor = std::move(*db);
    if (!seed(*t.monitor, users, rules)) return false;
    // Starts at 1 because the first process is already running; for SQLite the loop does nothing.
    for (int i = 1; i < processes; ++i) {
        t.backends.push_back(start_backend(binary, t.database, threads, false, log));
        if (t.backends.back().pid < 0) return false;
    }
    return true;
}

// Also works on a target that started halfway: stop_child() passes over children without a pid,
// and an unset monitor is simply reset again.
void stop_target(Target& t) {
    for (auto& c : t.backends) stop_child(c);
    if (t.bare) stop_bare(t.bare_child);
    t.monitor.reset();
}

}  // namespace

int main(int argc, char** argv) {
    // The mode in which start_bare() runs this program; it returns before any of the benchmark's
    // own setup.
    if (argc == 3 && std::string(argv[1]) == "--bare") return serve_bare(static_cast<unsigned>(std::atoi(argv[2])));
    std::signal(SIGPIPE, SIG_IGN);
    if (sodium_init() < 0) return 1;
    Settings s;
    // The default lies one folder above this program's own: for /build/bench/x it is
    // /build/tidewell-backend.
    s.backend =
        (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "tidewell-backend").string();
    // Options are read in pairs of name and value, hence the step of 2.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--users") {
            s.users.clear();
            for (const auto& n : split(v)) s.users.push_back(std::atoi(n.c_str()));
        } else if (a == "--engines") {
            s.engines = split(v);
        } else if (a == "--seconds") {
            s.seconds = std::atof(v.c_str());
        } else if (a == "--warmup") {
            s.warmup = std::atof(v.c_str());
        } else if (a == "--rounds") {
            s.rounds = std::max(1, std::atoi(v.c_str()));
        } else if (a == "--backend") {
            s.backend = v;
        } else if (a == "--compare") {
            s.compare = v;
        } else if (a == "--threads") {
            s.threads = static_cast<unsigned>(std::max(1, std::atoi(v.c_str())));
        } else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    // mkdtemp writes the chosen name into this array, so it cannot be a string literal. The folder
    // holds the SQLite files and the servers' logs.
    char tmpl[] = "/tmp/tidewell-bench-traffic-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::filesystem::path folder = tmpl;
    std::printf(
        "%.0f requests per user-hour; phases of %.0f s, %d rounds after a %.0f s warm-up; %u generator "
        "threads; load average %s\n",
        per_user_hour(), s.seconds, s.rounds, s.warmup, s.threads, loadavg().c_str());
    for (const auto& engine : s.engines) {
        if (engine == "postgres" && !tw::test::postgres_bin_dir()) {
            std::printf("PostgreSQL 15 is not installed: skipped\n");
            continue;
        }
        for (int n : s.users) {
            // For 10,000 users: 10,000 x 154 / 3600, about 428 requests a second.
            const double rate = n * per_user_hour() / 3600.0;
            // The backend comes first, then the compared one if given, and the bare handler last.
            // The loops below rely on that when they stop one short of the end.
            std::vector<Target> targets;
            std::vector<std::vector<long long>> rules;
            std::vector<std::pair<std::string, std::string>> binaries{{"backend", s.backend}};
            if (!s.compare.empty()) binaries.emplace_back("compared", s.compare);
            bool started = true;
            for (const auto& [label, binary] : binaries) {
                targets.emplace_back();
                targets.back().id = static_cast<int>(targets.size()) - 1;
                targets.back().label = label;
                rules.emplace_back();
                // After a failure the remaining binaries are not started, but their entries exist
                // and can be passed to stop_target().
                started = started && start_target(targets.back(), binary, engine, folder, n, rules.back());
            }
            targets.emplace_back();
            // The reference is taken after the last element is added; a later emplace_back could
            // move the vector and leave it dangling.
            Target& bare = targets.back();
            bare.id = static_cast<int>(targets.size()) - 1;
            bare.label = "bare";
            bare.bare = true;
            // Forked after the backends. One forked later would inherit the write end of the bare
            // child's input, and closing it in stop_bare() would not end that child.
            bare.bare_child = start_bare(std::max(2u, std::thread::hardware_concurrency()));
            if (!started || bare.bare_child.port == 0) {
                for (auto& t : targets) stop_target(t);
                std::error_code ec;
                std::filesystem::remove_all(folder, ec);
                return 1;
            }
            std::vector<std::unique_ptr<User>> users;
            for (int i = 0; i < n; ++i) {
                auto u = std::make_unique<User>();
                u->token = token_of(i);
                // The rule ids of the first target go to the others as well, so a compared
                // database must have given out the same ids; seed() fills both with the same
                // statements.
                u->rule = rules.front()[static_cast<std::size_t>(i)];
                u->address = address_of(i);
                users.push_back(std::move(u));
            }
            Load load(users, s.threads);
            // The warm-up has figures of its own, of which only the achieved rate is printed, so
            // it does not enter the results.
            std::vector<Figures> figs(targets.size()), warm(targets.size());
            for (std::size_t t = 0; t + 1 < targets.size(); ++t)
                measure(load, targets[t], warm[t], rate, s.warmup, 1000 + t);
            std::printf("warm-up (%s, %d users): achieved %.0f of %.0f req/s, load average %s\n", engine.c_str(), n,
                        warm[0].achieved.back(), rate, loadavg().c_str());
            for (int round = 0; round < s.rounds; ++round) {
                // The bare handler goes first in every other round; its p99s of the round are the reference.
                Figures bare_round;
                const bool bare_first = round % 2 == 0;
                // Round 0 uses 7919, round 1 uses 15838. The targets of a round share the seed and
                // therefore get the same arrivals, users and routes.
                const std::uint64_t seed = 7919 * static_cast<std::uint64_t>(round + 1);
                if (bare_first) measure(load, bare, bare_round, rate, s.seconds, seed);
                // New for each round, so every p99 list holds a single entry, the one at index 0
                // that fold() reads.
                std::vector<Figures> mine(targets.size() - 1);
                for (std::size_t t = 0; t + 1 < targets.size(); ++t)
                    measure(load, targets[t], mine[t], rate, s.seconds, seed);
                if (!bare_first) measure(load, bare, bare_round, rate, s.seconds, seed);
                const auto reference = round_p99(bare_round, 0);
                // Adds one round to the figures kept for the table: samples are pooled, errors
                // summed and the per-phase series extended. With ratio set, a p99 of 3.0 ms beside
                // the bare handler's 1.5 is stored as 2.00.
                auto fold = [&](Figures& into, const Figures& from, bool ratio) {
                    for (std::size_t r = 0; r < kRoutes.size(); ++r) {
                        into.ms[r].insert(into.ms[r].end(), from.ms[r].begin(), from.ms[r].end());
                        into.errors[r] += from.errors[r];
                        const double p = from.p99[r].empty() ? 0 : from.p99[r][0];
                        into.p99[r].push_back(ratio && reference[r] > 0 ? p / reference[r] : p);
                    }
                    using Pair = std::pair<std::vector<double>*, const std::vector<double>*>;
                    // Pairs each series with its source, so one loop extends them all; a new
                    // series in Figures needs a pair here to reach the table.
                    for (auto [to, v] : std::initializer_list<Pair>{{&into.achieved, &from.achieved},
                                                                    {&into.offered, &from.offered},
                                                                    {&into.cpu, &from.cpu},
                                                                    {&into.rss, &from.rss},
                                                                    {&into.db, &from.db},
                                                                    {&into.connects, &from.connects},
                                                                    {&into.reopened, &from.reopened},
                                                                    {&into.lag99, &from.lag99}})
                        to->insert(to->end(), v->begin(), v->end());
                    if (into.first_error.empty()) into.first_error = from.first_error;
                    // Overwritten each time, which leaves the value of the last round.
                    into.load = from.load;
                };
                // Folding waits until the whole round is measured, because in odd rounds the bare
                // handler's reference comes last.
                for (std::size_t t = 0; t + 1 < targets.size(); ++t) fold(figs[t], mine[t], true);
                fold(figs.back(), bare_round, false);
                std::printf("round %d of %d done, load average %s\n", round + 1, s.rounds, loadavg().c_str());
                std::fflush(stdout);
            }
            print(engine + ", " + std::to_string(targets.front().backends.size()) + " process(es), " +
                      std::to_string(n) + " users",
                  rate, targets, figs);
            // The servers end before the next user count starts its own, so they do not compete
            // for the processor.
            for (auto& t : targets) stop_target(t);
        }
    }
    std::error_code ec;
    // The overload with an error code does not throw, so a failed clean-up does not spoil a
    // finished run.
    std::filesystem::remove_all(folder, ec);
    return 0;
}
