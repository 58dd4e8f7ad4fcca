#pragma once
// The backend inside the desktop program, for a user who has no BACKEND configured: on 127.0.0.1 with a port the
// system picks, on threads of its own, with SQLite in the user's data folder. Start-up makes its address the BACKEND
// of the endpoints it hands on (the account proxy's and the page's). Verification codes are shown as the program's own
// desktop notifications. Once the program's market core runs, its quotes feed the briefings and the anomaly notices.
#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <string>

#include "backend/anomaly/anomaly_producer.hpp"
#include "backend/core/services.hpp"
#include "backend/model/model_client.hpp"

namespace tw::backend {
class Backend;
}
namespace tw::backend::anomaly {
class AnomalyProducer;
}
namespace tw::shell {
class AppHandle;
}

namespace tw::app {

class EmbeddedBackend {
public:
    // Started unless TIDEWELL_ENDPOINT_BACKEND is set; nothing then, or when it cannot start (the reason goes to
    // standard error and the program goes on with the configured BACKEND). `clock` is the briefings' and the
    // anomaly notices' clock (none: the system clock).
    static std::unique_ptr<EmbeddedBackend> start_unless_configured(backend::WallClock clock = {});
    ~EmbeddedBackend();

    // "http://127.0.0.1:PORT/api"
    std::string base_url() const;
    // Codes are shown through this application's notifications from now on.
    void attach(shell::AppHandle& app);
    // The quotes of the briefings from now on (before: none, and no briefing is written), and the anomaly producer
    // polling them on `executor` until stop. Called once.
    void use_quotes(backend::anomaly::QuoteFetch fetch, boost::asio::any_io_executor executor);
    // Running requests finish; the database closes.
    void stop();

    struct Delivery;
    struct Quotes;

private:
    EmbeddedBackend() = default;
    std::shared_ptr<Delivery> delivery_;
    std::shared_ptr<Quotes> quotes_;
    backend::WallClock clock_;
    std::unique_ptr<backend::anomaly::AnomalyProducer> producer_;
    std::unique_ptr<backend::Backend> backend_;
};

// The secret of the program's store that holds the model's key.
inline constexpr const char* kModelKeySecret = "tidewell_model_key_v1";

// The model from TIDEWELL_MODEL_URL and TIDEWELL_MODEL; its key from TIDEWELL_MODEL_KEY or, when that is not set,
// from the program's secrets (the secret store, or its fallback file), which are read only when a model is
// configured. Blocks on the secret store.
backend::model::ModelSettings embedded_model_settings();

// "$XDG_DATA_HOME/<identifier>/backend/tidewell.sqlite" (~/.local/share/... when XDG_DATA_HOME is not set).
std::string embedded_database_path();

}  // namespace tw::app
