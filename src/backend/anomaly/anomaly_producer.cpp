/*
 * Turns stock quotes into stored notices for the users who hold the stocks. One poll reads the
 * held codes, fetches quotes batch by batch, classifies each quote and stores all findings in one
 * write at the end. start runs the polls in a loop on a strand, and stop ends the loop and waits
 * for it. The stop flag and the promise serve a single run, so a producer is started once and not
 * again after stop.
 */
#include "backend/anomaly/anomaly_producer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cmath>
#include <cstdio>

#include "backend/ai/watchlist_snapshot.hpp"
#include "backend/anomaly/queries.hpp"
#include "backend/core/route_values.hpp"

namespace tw::backend::anomaly {

namespace {

std::string fixed2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

double round2(double v) { return std::round(v * 100.0) / 100.0; }

}  // namespace

bool in_regular_session(std::int64_t unix_ms) {
    const int weekday = china_weekday(unix_ms);
    if (weekday == 0 || weekday == 6) return false;
    // Whole minutes since midnight in China, rounded down: 11:30:59 is minute 690 and still
    // inside, 11:31:00 is 691 and outside.
    const std::int64_t minute = (unix_ms - china_day_start_ms(unix_ms)) / 60'000;
    return (minute >= 9 * 60 + 30 && minute <= 11 * 60 + 30) || (minute >= 13 * 60 && minute <= 15 * 60);
}

// The board is tested before the name, so an ST stock with a 300 code gets 0.2, not 0.05. The
// search also finds "*ST".
double board_limit(const std::string& code, const std::string& name) {
    const std::string market = code.substr(0, 2);
    const std::string digits = code.size() > 2 ? code.substr(2) : "";
    if (market == "bj") return 0.3;
    if (digits.starts_with("688") || digits.starts_with("689") || digits.starts_with("300") ||
        digits.starts_with("301"))
        return 0.2;
    if (name.find("ST") != std::string::npos) return 0.05;
    return 0.1;
}

std::optional<Notice> classify(const MoveQuote& q, double move_percent) {
    // Written as !(x > 0) so that NaN is refused along with zero and negative values. It also
    // keeps the division below from dividing by zero.
    if (!(q.price > 0) || !(q.prev_close > 0) || !std::isfinite(q.price) || !std::isfinite(q.prev_close))
        return std::nullopt;
    const double change = (q.price - q.prev_close) / q.prev_close * 100.0;
    // With a previous close of 10.03 and a limit of 0.1, the raw limit is 11.033 and the rounded
    // one 11.03. A price of 11.03 is therefore limit_up, though its change is only 9.97%. The
    // limits are tested before the move threshold, since such a price would otherwise be reported
    // as a surge. The 1e-6 absorbs floating-point error.
    const double limit = board_limit(q.code, q.name);
    // Drops the market prefix for display, sh600519 becoming 600519. substr(2) throws for a code
    // shorter than two characters.
    const std::string who = (q.name.empty() ? q.code.substr(2) : q.name) + "（" + q.code.substr(2) + "）";
    // Exchanges round the limit price to the cent; a price at that cent is at the limit.
    if (q.price >= round2(q.prev_close * (1 + limit)) - 1e-6)
        return Notice{"limit_up", who + "涨停，现价 " + fixed2(q.price) + "，涨幅 " + fixed2(change) + "%"};
    if (q.price <= round2(q.prev_close * (1 - limit)) + 1e-6)
        return Notice{"limit_down", who + "跌停，现价 " + fixed2(q.price) + "，跌幅 " + fixed2(-change) + "%"};
    if (change >= move_percent)
        return Notice{"surge", who + "较昨收上涨 " + fixed2(change) + "%，现价 " + fixed2(q.price)};
    if (change <= -move_percent)
        return Notice{"plunge", who + "较昨收下跌 " + fixed2(-change) + "%，现价 " + fixed2(q.price)};
    return std::nullopt;
}

AnomalyProducer::AnomalyProducer(store::Database& db, WallClock clock, QuoteFetch fetch, ProducerOptions options)
    : db_(db), clock_(std::move(clock)), fetch_(std::move(fetch)), options_(options) {}

AnomalyProducer::~AnomalyProducer() { stop(); }

boost::asio::awaitable<PollReport> AnomalyProducer::poll_once() {
    PollReport report;
    const std::int64_t now = clock_();
    if (!in_regular_session(now)) co_return report;
    report.in_session = true;
    auto held = [](store::Sql& sql) { return ai::snapshot_codes(sql); };
    auto codes = co_await db_.read(held);
    if (!codes) co_return report;
    report.codes = codes->size();
    struct Found {
        MoveQuote quote;
        Notice notice;
    };
    std::vector<Found> found;
    // 1200 codes with a batch of 500 go out as 500, 500 and 200. The batch size must be above 0,
    // or the loop would not advance.
    for (std::size_t at = 0; at < codes->size(); at += options_.batch) {
        std::vector<std::string> batch(
            codes->begin() + static_cast<std::ptrdiff_t>(at),
            codes->begin() + static_cast<std::ptrdiff_t>(std::min(codes->size(), at + options_.batch)));
        auto quotes = co_await fetch_(std::move(batch));
        if (!quotes) {
            ++report.failed_batches;
            continue;
        }
        report.quoted += quotes->size();
        for (auto& q : *quotes)
            if (auto n = classify(q, options_.move_percent)) found.push_back(Found{std::move(q), std::move(*n)});
    }
    if (found.empty()) co_return report;
    // Taken from the time at the start of the poll, so all its notices share one day and one
    // creation time.
    const std::string day = china_day(now);
    const long long created = now;
    auto write = [&](store::Sql& sql) {
        long long written = 0;
        for (const auto& f : found) {
            // Holders are looked up inside the write, so a snapshot changed while the quotes were
            // being fetched counts as it stands now.
            for (const auto& user : ai::holders_of(sql, f.quote.code))
                written += sql.exec(queries::kNotify, user, f.quote.code, f.quote.name, f.notice.type, f.notice.summary,
                                    day, created);
        }
        return written;
    };
    auto written = co_await db_.write(write);
    if (written) report.written = *written;
    co_return report;
}

void AnomalyProducer::start(boost::asio::any_io_executor executor) {
    if (running_) return;
    running_ = true;
    // The loop, its timer and stop's cancel share one strand, so a cancel never slips in before a wait begins.
    auto strand = boost::asio::make_strand(executor);
    timer_ = std::make_unique<boost::asio::steady_timer>(strand);
    // The completion handler runs when the loop has ended, and its promise is what stop waits for.
    boost::asio::co_spawn(strand, loop(), [this](std::exception_ptr) { ended_.set_value(); });
}

boost::asio::awaitable<void> AnomalyProducer::loop() {
    while (!stopping_) {
        try {
            co_await poll_once();
        } catch (...) {
            // A failed interval is tried again at the next one.
        }
        // Checked again because stop may have come during the poll, when its cancel found no wait
        // to end; without this the loop would sleep a full interval first.
        if (stopping_) break;
        timer_->expires_after(options_.interval);
        boost::system::error_code ec;
        // A cancelled wait arrives as an error code instead of an exception, and the loop
        // condition then sees the flag.
        co_await timer_->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
}

// The flag is set before the cancel is posted, so the woken loop finds it. The call blocks until a
// poll in progress has finished, so the executor must still be running and must not depend on the
// calling thread.
void AnomalyProducer::stop() {
    if (!running_) return;
    running_ = false;
    stopping_ = true;
    boost::asio::post(timer_->get_executor(), [this] { timer_->cancel(); });
    ended_.get_future().wait();
}

}  // namespace tw::backend::anomaly
