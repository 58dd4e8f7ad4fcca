// tidewell-backend: the backend alone, for many users on a shared database.
//   tidewell-backend --listen ADDR:PORT --database sqlite:PATH|postgresql://... [--create] [--sms-gateway URL]
//                    [--allow-origin ORIGIN]... [--threads N] [--model-url URL --model NAME]
//                    [--trusted-proxy ADDR]... [--connections-per-address N] [--max-connections N]
//                    [--open-files N]
//   tidewell-backend message --database D --kind notice|group --title T --body B [--link URL] [--user ID]
//   tidewell-backend analytics --database D --since DAY
// The model's key is read from TIDEWELL_MODEL_KEY.
// Serves the routes under /api and prints "listening on http://ADDR:PORT/api" once it accepts connections. SIGINT
// or SIGTERM stops it gracefully. TLS is left to a reverse proxy in front of it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <pthread.h>

#include "commands.hpp"

#include "backend/anomaly/market_quotes.hpp"
#include "backend/backend.hpp"

namespace {

int usage(const char* why) {
    std::fprintf(stderr,
                 "tidewell-backend: %s\n"
                 "usage: tidewell-backend --listen ADDR:PORT --database sqlite:PATH|postgresql://... [--create] "
                 "[--sms-gateway URL] [--allow-origin ORIGIN]... [--threads N] [--model-url URL --model NAME] "
                 "[--trusted-proxy ADDR]... [--connections-per-address N] [--max-connections N] [--open-files N]\n",
                 why);
    return 2;
}

// "127.0.0.1:8080", "[::1]:8080"
// A whole decimal number from `low` to `high`.
std::optional<long> whole_number(const char* text, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || n < low || n > high) return std::nullopt;
    return n;
}

bool split_listen(std::string_view text, std::string& host, std::uint16_t& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = std::string(text.substr(0, colon));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string digits(text.substr(colon + 1));
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long value = std::strtol(digits.c_str(), nullptr, 10);
    if (value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return !host.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "message") return tw::backend::message_command(argc - 2, argv + 2);
    if (argc > 1 && std::string_view(argv[1]) == "analytics") return tw::backend::analytics_command(argc - 2, argv + 2);
    tw::backend::BackendOptions options;
    options.server.address = "127.0.0.1";
    options.server.port = 8080;
    options.server.threads = std::max(2u, std::thread::hardware_concurrency());
    options.storage.sessions = 8;
    std::string gateway;
    bool origins_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                usage((std::string(name) + " needs a value").c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--listen") {
            if (!split_listen(value("--listen"), options.server.address, options.server.port))
                return usage("--listen takes ADDR:PORT");
        } else if (arg == "--database") {
            options.database = value("--database");
        } else if (arg == "--create") {
            options.storage.create = true;
        } else if (arg == "--sms-gateway") {
            gateway = value("--sms-gateway");
        } else if (arg == "--allow-origin") {
            if (!origins_given) options.server.allowed_origins.clear();
            origins_given = true;
            options.server.allowed_origins.emplace_back(value("--allow-origin"));
        } else if (arg == "--threads") {
            const long n = std::strtol(value("--threads"), nullptr, 10);
            if (n < 1 || n > 256) return usage("--threads takes 1 to 256");
            options.server.threads = static_cast<unsigned>(n);
        } else if (arg == "--trusted-proxy") {
            options.server.trusted_proxies.emplace_back(value("--trusted-proxy"));
        } else if (arg == "--connections-per-address") {
            const auto n = whole_number(value("--connections-per-address"), 0, 100000);
            if (!n) return usage("--connections-per-address takes 0 (no cap) to 100000");
            options.server.max_connections_per_address = static_cast<std::size_t>(*n);
        } else if (arg == "--max-connections") {
            const auto n = whole_number(value("--max-connections"), 1, 10'000'000);
            if (!n) return usage("--max-connections takes 1 to 10000000");
            options.server.max_connections = static_cast<std::size_t>(*n);
        } else if (arg == "--open-files") {
            const auto n = whole_number(value("--open-files"), 0, 100'000'000);
            if (!n) return usage("--open-files takes 0 (the limit as it is) to 100000000");
            options.server.open_files = static_cast<std::uint64_t>(*n);
        } else if (arg == "--model-url") {
            options.model.url = value("--model-url");
        } else if (arg == "--model") {
            options.model.name = value("--model");
        } else if (arg == "--help" || arg == "-h") {
            usage("the backend server");
            return 0;
        } else {
            return usage(("unknown argument " + std::string(arg)).c_str());
        }
    }
    if (options.database.empty()) return usage("--database is required");
    // PostgreSQL reads run on the server's threads: a read session for each.
    options.storage.read_connections = options.server.threads;
    // A mistyped path makes no new, empty database: a new file only when asked.
    if (const std::string_view d = options.database; d.starts_with("sqlite:") && !options.storage.create) {
        std::error_code ec;
        if (!std::filesystem::exists(d.substr(7), ec)) {
            std::fprintf(stderr, "tidewell-backend: there is no database file %s (--create makes a new one)\n",
                         options.database.c_str() + 7);
            return 1;
        }
    }
    if (options.model.url.empty() != options.model.name.empty()) return usage("--model-url and --model go together");
    if (const char* key = std::getenv("TIDEWELL_MODEL_KEY")) options.model.key = key;
    if (!gateway.empty()) options.sms = tw::backend::sms::gateway_sender(gateway);

    // The signals are taken by this thread alone: every thread started below inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // The anomaly notices and the briefings are made from quotes through the market core.
    const tw::net::Endpoints endpoints = tw::net::Endpoints::from_environment();
    tw::net::Runtime runtime(2, 1);
    options.briefing_quotes = tw::backend::anomaly::market_core_quotes(runtime, endpoints);
    auto backend = tw::backend::Backend::start(std::move(options));
    if (!backend) {
        std::fprintf(stderr, "tidewell-backend: %s\n", backend.error().c_str());
        return 1;
    }
    std::printf("listening on %s\n", (*backend)->base_url().c_str());
    std::fflush(stdout);

    // The anomaly notices are made here from the users' watchlist snapshots, quoted through the market core.
    auto producer = std::make_unique<tw::backend::anomaly::AnomalyProducer>(
        (*backend)->database(), tw::backend::system_now_ms,
        tw::backend::anomaly::market_core_quotes(runtime, endpoints));
    producer->start(runtime.executor());

    int received = 0;
    sigwait(&signals, &received);
    producer->stop();
    (*backend)->stop();
    runtime.shutdown();
    return 0;
}
