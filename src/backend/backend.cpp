/*
 * Assembles the backend from its options and takes it down again. start opens and migrates the
 * database, builds the services on it, adds the model client and the briefing loop when they are
 * configured, registers the routes and starts the server last. stop goes through the running parts
 * in a fixed order, and the destructor calls it, so a start that fails halfway is cleaned up the
 * same way.
 */
#include "backend/backend.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sodium.h>

#include "backend/core/family.hpp"

namespace tw::backend {

namespace {

// Used when no sender is given, so the services have a sender to refer to and each attempt to send
// reports an error.
class NoSender final : public sms::SmsSender {
public:
    boost::asio::awaitable<std::expected<void, std::string>> send(sms::SmsMessage) override {
        co_return std::unexpected("no code delivery configured");
    }
};

// Writes what is due every minute.
boost::asio::awaitable<void> briefing_loop(assistant::BriefingWriter& writer, WallClock now) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
        co_await writer.tick(now());
        // The minute is counted from the end of a tick, so ticks never overlap: after one of 20
        // seconds the next begins 80 seconds after the first began.
        timer.expires_after(std::chrono::minutes(1));
        // as_tuple delivers a timer error as a value instead of an exception, and such an error
        // ends the loop.
        auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec) co_return;
    }
}

}  // namespace

std::int64_t system_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::expected<std::unique_ptr<Backend>, std::string> Backend::start(BackendOptions options) {
    // sodium_init gives 1 when the library is already initialised, so only a negative result is a
    // failure.
    if (sodium_init() < 0) return std::unexpected("libsodium failed to start");
    std::unique_ptr<Backend> b(new Backend());
    auto db = store::Database::open(options.database, options.storage);
    if (!db) return std::unexpected(db.error());
    b->db_ = std::move(*db);
    if (auto migrated = b->db_->migrate(all_migrations()); !migrated)
        return std::unexpected("database migration failed: " + migrated.error().message);
    b->sms_ = options.sms ? std::move(options.sms) : std::make_unique<NoSender>();
    WallClock clock = options.clock ? std::move(options.clock) : WallClock(system_now_ms);
    // A setting of 0 still gets one thread; a pool with none would never run its work.
    b->compute_ = std::make_unique<boost::asio::thread_pool>(std::max(1u, options.accounts.hash_threads));
    // The services are built on the database, the sender and the pool's executor, so these must
    // exist first.
    b->services_ = std::unique_ptr<Services>(
        new Services{*b->db_, *b->sms_, std::move(clock), options.accounts, b->compute_->get_executor()});
    if (options.model.configured()) {
        auto model = model::ModelClient::create(std::move(options.model));
        if (!model) return std::unexpected("model client: " + model.error());
        b->model_ = std::move(*model);
        b->services_->model = b->model_.get();
    }
    b->services_->assistant = options.assistant;
    // Briefings need both a model and a source of quotes; without either, no writer or thread is
    // created and stop skips that step.
    if (b->services_->model != nullptr && options.briefing_quotes) {
        b->briefings_ = std::make_unique<assistant::BriefingWriter>(
            *b->services_, assistant::market_facts(*b->db_, b->services_->now_ms, std::move(options.briefing_quotes)));
        b->briefing_thread_ = std::make_unique<boost::asio::thread_pool>(1);
        boost::asio::co_spawn(*b->briefing_thread_, briefing_loop(*b->briefings_, b->services_->now_ms),
                              boost::asio::detached);
    }
    for (const auto& f : families()) f.register_routes(b->routes_, *b->services_);
    // The base path is copied for base_url before the next line moves the server options away.
    b->base_path_ = options.server.base_path;
    b->server_ = std::make_unique<HttpServer>(b->routes_, std::move(options.server));
    // The briefing loop may already be running here; on failure, destroying b stops and joins its
    // thread.
    if (auto started = b->server_->start(); !started) return std::unexpected(started.error());
    return b;
}

// This also runs after an explicit stop, so each step of stop has to bear a second call.
Backend::~Backend() { stop(std::chrono::milliseconds(0)); }

std::string Backend::base_url() const {
    std::string host = server_->address();
    // A colon in the host means an IPv6 address, which needs brackets to keep its colons apart
    // from the one before the port.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(server_->port()) + base_path_;
}

void Backend::stop(std::chrono::milliseconds grace) {
    // The briefing loop goes first, while the services and the database it uses are still open.
    // stop drops its pending wait and join waits for a step already running; the grace period
    // applies to the server alone. The null checks cover a start that failed before a part was
    // built.
    if (briefing_thread_) {
        briefing_thread_->stop();
        briefing_thread_->join();
    }
    // The server's threads stop first; work still running on the database and compute threads then finishes and
    // hands its result to the stopped server, whose queue is dropped with it.
    if (server_) server_->stop(grace);
    if (db_) db_->close();
    if (compute_) compute_->join();
}

}  // namespace tw::backend
