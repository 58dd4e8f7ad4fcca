#include "backend/backend.hpp"

#include <sodium.h>

#include "backend/core/family.hpp"

namespace tw::backend {

namespace {

class NoSender final : public sms::SmsSender {
public:
    boost::asio::awaitable<std::expected<void, std::string>> send(sms::SmsMessage) override {
        co_return std::unexpected("no code delivery configured");
    }
};

}  // namespace

std::int64_t system_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::expected<std::unique_ptr<Backend>, std::string> Backend::start(BackendOptions options) {
    if (sodium_init() < 0) return std::unexpected("libsodium failed to start");
    std::unique_ptr<Backend> b(new Backend());
    auto db = store::Database::open(options.database, options.storage);
    if (!db) return std::unexpected(db.error());
    b->db_ = std::move(*db);
    if (auto migrated = b->db_->migrate(all_migrations()); !migrated)
        return std::unexpected("database migration failed: " + migrated.error().message);
    b->sms_ = options.sms ? std::move(options.sms) : std::make_unique<NoSender>();
    WallClock clock = options.clock ? std::move(options.clock) : WallClock(system_now_ms);
    b->compute_ = std::make_unique<boost::asio::thread_pool>(std::max(1u, options.accounts.hash_threads));
    b->services_ = std::unique_ptr<Services>(
        new Services{*b->db_, *b->sms_, std::move(clock), options.accounts, b->compute_->get_executor()});
    for (const auto& f : families()) f.register_routes(b->routes_, *b->services_);
    b->base_path_ = options.server.base_path;
    b->server_ = std::make_unique<HttpServer>(b->routes_, std::move(options.server));
    if (auto started = b->server_->start(); !started) return std::unexpected(started.error());
    return b;
}

Backend::~Backend() { stop(std::chrono::milliseconds(0)); }

std::string Backend::base_url() const {
    std::string host = server_->address();
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(server_->port()) + base_path_;
}

void Backend::stop(std::chrono::milliseconds grace) {
    // The server's threads stop first; work still running on the database and compute threads then finishes and
    // hands its result to the stopped server, whose queue is dropped with it.
    if (server_) server_->stop(grace);
    if (db_) db_->close();
    if (compute_) compute_->join();
}

}  // namespace tw::backend
