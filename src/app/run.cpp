#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "app/embedded_backend.hpp"
#include "app/managed_states.hpp"
#include "app/process_args.hpp"
#include "app/setup.hpp"
#include "backend/anomaly/market_quotes.hpp"
#include "config/app_config.hpp"
#include "net/endpoints.hpp"
#include "market/market_state.hpp"
#include "net/runtime.hpp"
#include "shell/builder.hpp"
#include "shell/render_env.hpp"
#include "shell/plugins/plugin_commands.hpp"

namespace tw::app {

namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = 0x800000;
constexpr const char* kContextThreadName = "gen-app-context";  // at most 15 characters
constexpr int kContextFailedExit = 101;

struct ContextJob {
    const config::EmbeddedAssetTable* assets;
    const net::Endpoints* endpoints;
    std::optional<config::AppContext> context;
};

void* context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    pthread_setname_np(pthread_self(), kContextThreadName);
    try {
        job->context.emplace(config::build_context_closure(*job->assets, *job->endpoints));
    } catch (...) {
        job->context.reset();
    }
    return nullptr;
}

[[noreturn]] void stop(const char* message, const char* detail) {
    std::fprintf(stderr, "%s%s\n", message, detail);
    std::exit(1);
}

}  // namespace

int run(std::string_view main_page, std::function<void(shell::AppHandle&)> after_setup) {
    // Before any thread exists: the rendering switches go into the environment.
    shell::prefer_software_rendering();
    // The endpoints are read once, here, and handed to everything that talks to an outside host. Without a
    // configured BACKEND the program serves its own, and its address is the BACKEND.
    net::Endpoints endpoints = net::Endpoints::from_environment();
    auto embedded = EmbeddedBackend::start_unless_configured();
    if (embedded) endpoints.backend = embedded->base_url();

    // The generated context is built on its own thread while the plugins and the managed states are built here.
    ContextJob job{&config::embedded_assets(), &endpoints, std::nullopt};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) stop("unable to create thread with 8MiB stack: ", std::strerror(rc));

    shell::Builder builder;
    builder.args(process_args());

    // The shared runtime of the spawned commands and the plugins' slow work; it outlives the application.
    net::Runtime runtime;

    builder.plugin(shell::plugins::opener_plugin())
        .plugin(shell::plugins::notification_plugin(runtime))
        .plugin(shell::plugins::autostart_plugin({"--hidden"}))
        .plugin(shell::plugins::updater_plugin(runtime))
        .plugin(shell::plugins::process_plugin())
        .plugin(shell::plugins::secret_plugin(runtime));

    register_managed_states(builder);

    builder
        .setup([after_setup = std::move(after_setup), embedded = embedded.get(), &runtime,
                &endpoints](shell::AppHandle& app) -> std::expected<void, std::string> {
            if (embedded) {
                embedded->attach(app);
                // The briefings and the anomaly notices are quoted through the program's own market core.
                if (auto* market = app.state<market::MarketState>())
                    embedded->use_quotes(backend::anomaly::market_core_quotes(runtime, *market, endpoints),
                                         runtime.executor());
            }
            auto result = setup_app(app);
            if (result && after_setup) after_setup(app);
            return result;
        })
        .invoke_handler(command_table(runtime, endpoints))
        .api_base(endpoints.backend)
        .content_base(endpoints.content);

    pthread_join(thread, nullptr);

    if (!job.context) {
        std::fputs("failed to create the generated application context\n", stderr);
        std::exit(kContextFailedExit);
    }

    if (!main_page.empty()) {
        for (auto& w : job.context->config.windows)
            if (w.label == "main") w.url = std::string(main_page);
    }

    auto app = builder.build(std::move(*job.context));
    if (!app) stop("error while building the application: ", app.error().c_str());
    const int code = (*app)->run();
    if (embedded) embedded->stop();
    // Tasks still running are abandoned; none can answer into a destroyed application.
    runtime.shutdown();
    app->reset();
    return code;
}

}  // namespace tw::app
