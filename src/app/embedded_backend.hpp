#pragma once
// The backend inside the desktop program, for a user who has no BACKEND configured: on 127.0.0.1 with a port the
// system picks, on threads of its own, with SQLite in the user's data folder. Its address becomes the BACKEND of
// the account proxy and of the page. Verification codes are shown as the program's own desktop notifications.
#include <memory>
#include <string>

namespace tw::backend { class Backend; }
namespace tw::backend::anomaly { class AnomalyProducer; }
namespace tw::net { class Runtime; }
namespace tw::shell { class AppHandle; }

namespace tw::app {

class EmbeddedBackend {
public:
    // Started unless TIDEWELL_ENDPOINT_BACKEND is set; nothing then, or when it cannot start (the reason goes to
    // standard error and the program goes on with the configured BACKEND).
    static std::unique_ptr<EmbeddedBackend> start_unless_configured();
    ~EmbeddedBackend();

    // "http://127.0.0.1:PORT/api"
    std::string base_url() const;
    // Anomaly notices are made from the users' watchlist snapshots from now on, quoted on the runtime.
    void start_anomalies(net::Runtime& runtime);
    // Codes are shown through this application's notifications from now on.
    void attach(shell::AppHandle& app);
    // Running requests finish; the database closes.
    void stop();

    struct Delivery;

private:
    EmbeddedBackend() = default;
    std::shared_ptr<Delivery> delivery_;
    std::unique_ptr<backend::Backend> backend_;
    std::unique_ptr<backend::anomaly::AnomalyProducer> anomalies_;
};

// "$XDG_DATA_HOME/<identifier>/backend/tidewell.sqlite" (~/.local/share/... when XDG_DATA_HOME is not set).
std::string embedded_database_path();

}  // namespace tw::app
