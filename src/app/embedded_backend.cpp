/*
 * Runs the backend inside the desktop process and ties it to parts of the program that come up
 * later. The backend starts first, with callbacks that hold shared Delivery and Quotes objects
 * instead of the EmbeddedBackend itself. Attaching the application and handing over the quotes
 * fill those objects under their mutexes, and the callbacks look there at each use. Stopping
 * empties them again before the backend goes down, so a late callback finds nothing to call rather
 * than a destroyed application.
 */
#include "app/embedded_backend.hpp"

#include <glib.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "backend/anomaly/anomaly_producer.hpp"
#include "backend/anomaly/market_quotes.hpp"
#include "backend/backend.hpp"
#include "config/app_config.hpp"
#include "net/endpoints.hpp"
#include "shell/app_handle.hpp"
#include "shell/desktop_notification.hpp"
#include "shell/plugins/install_layout.hpp"
#include "shell/plugins/secret_store.hpp"

namespace tw::app {

// Shared by the owner and the SMS callback. The pointer is null before attach and after stop, and
// is read or changed only under the mutex.
struct EmbeddedBackend::Delivery {
    std::mutex mu;
    shell::AppHandle* app = nullptr;
};

// The market core's quotes once the program has one; the backend starts before it.
struct EmbeddedBackend::Quotes {
    std::mutex mu;
    backend::anomaly::QuoteFetch fetch;

    // Returns a copy, so the caller can await the fetch without holding the mutex.
    backend::anomaly::QuoteFetch current() {
        std::lock_guard lock(mu);
        return fetch;
    }
};

std::string embedded_database_path() {
    return std::string(g_get_user_data_dir()) + "/" + std::string(config::app_identifier()) +
           "/backend/tidewell.sqlite";
}

backend::model::ModelSettings embedded_model_settings() {
    auto settings = backend::model::settings_from_environment();
    // A key variable that is set but empty still counts as set, and the secret store is then not
    // read.
    if (settings.url.empty() || settings.name.empty() || std::getenv("TIDEWELL_MODEL_KEY") != nullptr) return settings;
    const std::string id(config::app_identifier());
    // The same store as the page's secrets.
    const shell::plugins::KeptSecrets secrets(shell::plugins::SecretStore(id),
                                              shell::plugins::InstallLayout::for_user(id).root / "secrets.json");
    auto key = secrets.get(kModelKeySecret);
    // Two cases are kept apart: a failed read is reported, while a store that simply holds no key
    // leaves the settings without one, silently.
    if (!key)
        std::fprintf(stderr, "the model key is not read from the secret store: %s\n", key.error().c_str());
    else if (*key)
        settings.key = std::move(**key);
    return settings;
}

std::unique_ptr<EmbeddedBackend> EmbeddedBackend::start_unless_configured(backend::WallClock clock) {
    if (net::Endpoints::backend_configured()) return nullptr;
    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<EmbeddedBackend> self(new EmbeddedBackend());
    self->delivery_ = std::make_shared<Delivery>();
    self->quotes_ = std::make_shared<Quotes>();
    self->clock_ = clock ? clock : backend::WallClock(backend::system_now_ms);

    backend::BackendOptions options;
    options.database = "sqlite:" + embedded_database_path();
    options.storage.sessions = 2;
    options.storage.create = true;  // the first start of the program makes its database
    options.server.address = "127.0.0.1";
    options.server.port = 0;
    options.server.threads = 1;
    options.server.max_connections_per_address = 0;  // the desktop alone, on loopback
    options.server.open_files = 0;                   // the desktop's own limit, not raised
    options.accounts.hash_threads = 1;
    options.model = embedded_model_settings();
    options.clock = self->clock_;
    options.briefing_quotes = [quotes = self->quotes_](std::vector<std::string> codes)
        -> boost::asio::awaitable<std::expected<std::vector<backend::anomaly::MoveQuote>, std::string>> {
        // The first tick comes at start, before the program's market core is up: it waits for it a while rather
        // than spend the slot's tries on no quotes.
        auto fetch = quotes->current();
        // At most 300 waits of 100 ms, about 30 seconds in all. The timer suspends the coroutine
        // instead of blocking the backend's thread.
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        for (int i = 0; !fetch && i < 300; ++i) {
            timer.expires_after(std::chrono::milliseconds(100));
            co_await timer.async_wait(boost::asio::use_awaitable);
            fetch = quotes->current();
        }
        if (!fetch) co_return std::unexpected(std::string("the market core has not started"));
        co_return co_await fetch(std::move(codes));
    };
    // The callback captures this shared pointer, not the object, so the Delivery lives as long as
    // either side needs it.
    auto delivery = self->delivery_;
    options.sms =
        backend::sms::local_sender([delivery](const backend::sms::SmsMessage& m) -> std::expected<void, std::string> {
            // Held until the notice is posted, so stop cannot clear the pointer between the null
            // check and the post.
            std::lock_guard lock(delivery->mu);
            shell::AppHandle* app = delivery->app;
            if (app == nullptr) return std::unexpected("no desktop session");
            shell::DesktopNotification notice;
            notice.summary = "Tidemark 验证码";
            notice.body = backend::sms::code_notice_text(m);
            notice.desktop_entry = std::string(config::app_identifier());
            app->post([app, notice = std::move(notice)]() mutable { (void)app->show_notification(std::move(notice)); });
            return {};
        });
    // On failure the half-built object is destroyed on return; its stop copes with the members
    // that are still null.
    auto started = backend::Backend::start(std::move(options));
    if (!started) {
        std::fprintf(stderr, "embedded backend not started: %s\n", started.error().c_str());
        return nullptr;
    }
    self->backend_ = std::move(*started);
    return self;
}

EmbeddedBackend::~EmbeddedBackend() { stop(); }

std::string EmbeddedBackend::base_url() const { return backend_ ? backend_->base_url() : std::string(); }

void EmbeddedBackend::attach(shell::AppHandle& app) {
    std::lock_guard lock(delivery_->mu);
    delivery_->app = &app;
}

void EmbeddedBackend::use_quotes(backend::anomaly::QuoteFetch fetch, boost::asio::any_io_executor executor) {
    // Without a running backend there is no database to give the producer, and a second call must
    // not replace a running producer.
    if (!backend_ || producer_) return;
    {
        std::lock_guard lock(quotes_->mu);
        // Copied here because the producer takes the original by move below.
        quotes_->fetch = fetch;
    }
    producer_ = std::make_unique<backend::anomaly::AnomalyProducer>(backend_->database(), clock_, std::move(fetch));
    producer_->start(std::move(executor));
}

// The order matters: the producer works on the backend's database, so it ends first, and the
// shared pointers are cleared before the backend is given up to two seconds to finish. Each step
// tests its member, so the destructor can repeat the call after an explicit stop.
void EmbeddedBackend::stop() {
    if (producer_) producer_->stop();
    producer_.reset();
    if (quotes_) {
        std::lock_guard lock(quotes_->mu);
        quotes_->fetch = nullptr;
    }
    if (delivery_) {
        std::lock_guard lock(delivery_->mu);
        delivery_->app = nullptr;
    }
    if (backend_) backend_->stop(std::chrono::milliseconds(2'000));
    backend_.reset();
}

}  // namespace tw::app
