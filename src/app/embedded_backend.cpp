#include "app/embedded_backend.hpp"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "backend/anomaly/anomaly_producer.hpp"
#include "backend/anomaly/market_quotes.hpp"
#include "backend/backend.hpp"
#include "config/app_config.hpp"
#include "net/endpoints.hpp"
#include "shell/app_handle.hpp"
#include "shell/desktop_notification.hpp"

namespace tw::app {

struct EmbeddedBackend::Delivery {
    std::mutex mu;
    shell::AppHandle* app = nullptr;
};

std::string embedded_database_path() {
    return std::string(g_get_user_data_dir()) + "/" + std::string(config::app_identifier()) + "/backend/tidewell.sqlite";
}

std::unique_ptr<EmbeddedBackend> EmbeddedBackend::start_unless_configured() {
    if (net::Endpoints::backend_configured()) return nullptr;
    std::unique_ptr<EmbeddedBackend> self(new EmbeddedBackend());
    self->delivery_ = std::make_shared<Delivery>();

    backend::BackendOptions options;
    options.database = "sqlite:" + embedded_database_path();
    options.storage.sessions = 2;
    options.server.address = "127.0.0.1";
    options.server.port = 0;
    options.server.threads = 1;
    options.accounts.hash_threads = 1;
    options.model = backend::model::settings_from_environment();
    auto delivery = self->delivery_;
    options.sms = backend::sms::local_sender([delivery](const backend::sms::SmsMessage& m) -> std::expected<void, std::string> {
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
    auto started = backend::Backend::start(std::move(options));
    if (!started) {
        std::fprintf(stderr, "embedded backend not started: %s\n", started.error().c_str());
        return nullptr;
    }
    self->backend_ = std::move(*started);
    net::Endpoints::use_backend(self->backend_->base_url());
    return self;
}

EmbeddedBackend::~EmbeddedBackend() { stop(); }

std::string EmbeddedBackend::base_url() const { return backend_ ? backend_->base_url() : std::string(); }

void EmbeddedBackend::start_anomalies(net::Runtime& runtime) {
    if (!backend_ || anomalies_) return;
    anomalies_ = std::make_unique<backend::anomaly::AnomalyProducer>(
        backend_->database(), backend::system_now_ms, backend::anomaly::market_core_quotes(runtime, net::Endpoints::get()));
    anomalies_->start(runtime.executor());
}

void EmbeddedBackend::attach(shell::AppHandle& app) {
    std::lock_guard lock(delivery_->mu);
    delivery_->app = &app;
}

void EmbeddedBackend::stop() {
    if (delivery_) {
        std::lock_guard lock(delivery_->mu);
        delivery_->app = nullptr;
    }
    if (anomalies_) anomalies_->stop();
    anomalies_.reset();
    if (backend_) backend_->stop(std::chrono::milliseconds(2'000));
    backend_.reset();
}

}  // namespace tw::app
