#pragma once
// The backend as one object: the database (migrated at start), the route table of every family and the HTTP server.
// The desktop program embeds one on 127.0.0.1 when no BACKEND is configured; `tidewell-backend` runs one alone.
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "backend/assistant/briefings.hpp"
#include "backend/core/family.hpp"
#include "backend/core/quotes.hpp"
#include "backend/core/services.hpp"
#include "backend/http/route_table.hpp"
#include "backend/http/server.hpp"
#include "backend/model/model_client.hpp"
#include "backend/sms/sms_sender.hpp"
#include "backend/store/database.hpp"

namespace tw::backend {

struct BackendOptions {
    std::string database;  // "sqlite:PATH" or "postgresql://..."
    store::DatabaseOptions storage;
    ServerOptions server;
    std::unique_ptr<sms::SmsSender> sms;  // none: every code fails with AUTH_SMS_SEND_FAILED
    WallClock clock;                      // none: the system clock
    AccountSettings accounts;
    model::ModelSettings model;  // not configured: the assistant answers "AI 服务未配置"
    AssistantSettings assistant;
    // The quotes the briefings are written from; none (or no model): no briefings are written.
    QuoteFetch briefing_quotes;
};

// Every family, in order (the core's users and sessions first).
const std::vector<Family>& families();

// The migrations of every family, in order.
std::vector<store::Migration> all_migrations();

class Backend {
public:
    // Opens and migrates the database, registers the routes and starts serving.
    static std::expected<std::unique_ptr<Backend>, std::string> start(BackendOptions options);
    ~Backend();

    // "http://ADDR:PORT/api"
    std::string base_url() const;
    std::uint16_t port() const { return server_->port(); }
    const HttpServer& server() const { return *server_; }
    store::Database& database() { return *db_; }
    Services& services() { return *services_; }

    // Graceful: running requests finish (for at most `grace`), then the database closes.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(10'000));

private:
    Backend() = default;
    std::unique_ptr<store::Database> db_;
    std::unique_ptr<boost::asio::thread_pool> compute_;
    std::unique_ptr<sms::SmsSender> sms_;
    std::unique_ptr<model::ModelClient> model_;
    std::unique_ptr<assistant::BriefingWriter> briefings_;
    std::unique_ptr<boost::asio::thread_pool> briefing_thread_;
    std::unique_ptr<Services> services_;
    RouteTable routes_;
    std::unique_ptr<HttpServer> server_;
    std::string base_path_;
};

}  // namespace tw::backend
