#pragma once
// The anomaly producer: while the A-share market is in its regular session, it quotes every code of the users'
// watchlist snapshots once per interval (in batches of the quote road's largest size) and writes a notice to every
// user holding a code when the code has moved past its board's price limit or past the move threshold from its
// previous close. A notice is written at most once per user, code, type and day (the database's unique key, so that
// several server processes write it once). A failed batch writes nothing; it is quoted again next interval.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/quotes.hpp"
#include "backend/core/services.hpp"
#include "backend/store/database.hpp"

namespace tw::backend::anomaly {

// The quotes the producer reads (core/quotes.hpp), under the names its callers use.
using backend::MoveQuote;
using backend::QuoteFetch;

struct ProducerOptions {
    std::chrono::milliseconds interval{60'000};
    double move_percent = 5.0;  // a move this far from the previous close, either way
    std::size_t batch = 500;    // codes per quote call
};

struct PollReport {
    bool in_session = false;
    std::size_t codes = 0;   // distinct codes held
    std::size_t quoted = 0;  // quotes received
    std::size_t failed_batches = 0;
    long long written = 0;  // notices stored
};

// Whether the time is in the A-share market's regular session (Monday to Friday in China time, 09:30 to 11:30 and
// 13:00 to 15:00, both ends included at minute resolution).
bool in_regular_session(std::int64_t unix_ms);

// The price limit of a security's board as a fraction: 0.3 for Beijing, 0.2 for STAR (688, 689) and ChiNext
// (300, 301), 0.05 for a name marked ST, else 0.1.
double board_limit(const std::string& code, const std::string& name);

// The notice of a quote ({type, summary}), if it has one.
struct Notice {
    std::string type;
    std::string summary;
};
std::optional<Notice> classify(const MoveQuote& quote, double move_percent);

class AnomalyProducer {
public:
    AnomalyProducer(store::Database& db, WallClock clock, QuoteFetch fetch, ProducerOptions options = {});
    ~AnomalyProducer();

    // One interval's work.
    boost::asio::awaitable<PollReport> poll_once();

    // Polls every interval on the executor until stop.
    void start(boost::asio::any_io_executor executor);
    void stop();

private:
    boost::asio::awaitable<void> loop();

    store::Database& db_;
    WallClock clock_;
    QuoteFetch fetch_;
    ProducerOptions options_;
    std::unique_ptr<boost::asio::steady_timer> timer_;
    std::atomic<bool> stopping_{false};
    std::promise<void> ended_;
    bool running_ = false;
};

}  // namespace tw::backend::anomaly
