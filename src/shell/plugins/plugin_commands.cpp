/*
 * Binds the plugin services to named commands. Each factory returns a plugin whose handlers read
 * their arguments, call a service and turn its result into JSON, with errors passed on as JSON
 * strings. Handlers run inline, on the runtime as blocking work, or as a coroutine task, depending
 * on how long they may wait. Settings, paths and stores are built from the application context at
 * call time; what outlives a call is the running program's path, resolved when a factory runs, and
 * the updater's install flag.
 */
#include "shell/plugins/plugin_commands.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "net/runtime.hpp"
#include "shell/app_handle.hpp"
#include "shell/native_commands.hpp"
#include "shell/plugins/autostart.hpp"
#include "shell/plugins/desktop_services.hpp"
#include "shell/plugins/install_layout.hpp"
#include "shell/plugins/process_control.hpp"
#include "shell/plugins/secret_store.hpp"
#include "shell/plugins/updater/updater.hpp"

namespace tw::shell::plugins {

namespace {

using commands::AnswerThen;
using commands::arg;
using commands::opt;
using commands::reading;
using commands::Result;
using commands::Task;

// A page that passes 5 gets the error "expected a string, found number".
const auto read_string = typed<std::string>(&Json::is_string, "a string");

// A success without a value answers null. The choice needs if constexpr, because dereferencing an
// expected of void gives nothing a Json could be built from.
template <class T>
Result to_result(const std::expected<T, std::string>& result) {
    if (!result) return std::unexpected(Json(result.error()));
    if constexpr (std::is_void_v<T>)
        return Json(nullptr);
    else
        return Json(*result);
}

// Lets the factories write nested braces: the parameter type tells the compiler what the pairs
// are. Elements of an initializer list are const, so the handlers are copied.
std::vector<std::pair<std::string, NativeHandler>> commands_of(
    std::initializer_list<std::pair<std::string, NativeHandler>> list) {
    return {list.begin(), list.end()};
}

InstallLayout layout_of(const config::AppContext& ctx) {
    return InstallLayout::for_user(ctx.config.identity.identifier);
}

// The program a restart or a login entry starts: the per-user launcher when running from that layout.
std::filesystem::path stable_program(const config::AppContext& ctx) {
    return stable_program_path(layout_of(ctx), running_executable());
}

UpdaterConfig updater_config(const config::AppContext& ctx) {
    UpdaterConfig c;
    const Json settings =
        ctx.config.plugins.is_object() ? ctx.config.plugins.value("updater", Json::object()) : Json::object();
    const Json endpoints = settings.value("endpoints", Json::array());
    // Only the first endpoint is used. When the list is missing, empty or starts with something
    // other than a string, the endpoint keeps its default.
    if (endpoints.is_array() && !endpoints.empty() && endpoints[0].is_string())
        c.endpoint = endpoints[0].get<std::string>();
    c.pubkey = settings.value("pubkey", std::string());
    c.current_version = ctx.config.identity.version_text;
    c.layout = layout_of(ctx);
    c.executable = running_executable();
    return c;
}

std::expected<net::HttpClient, std::string> updater_client(const std::string& version) {
    net::HttpClientOptions options;
    options.user_agent = "tidewell-desktop/" + version;
    options.connect_timeout = std::chrono::seconds(15);
    options.redirects_within_site = false;  // a package may be served from another host; its signature is checked
    auto client = net::HttpClient::create(std::move(options));
    if (!client) return std::unexpected("network error: the update client cannot start");
    return client;
}

Task<Result> run_check(UpdaterConfig config) {
    auto client = updater_client(config.current_version);
    if (!client) co_return std::unexpected(Json(client.error()));
    // Copied before the config is moved into check_for_update, because the reply needs the version
    // afterwards.
    const std::string current = config.current_version;
    auto found = co_await check_for_update(*client, std::move(config));
    if (!found) co_return std::unexpected(Json(found.error()));
    // Two levels: the outer value was failure or success, the inner one says whether there is an
    // update. Null tells the page that none was found.
    co_return *found ? update_info_json(**found, current) : Json(nullptr);
}

// Progress goes to the calling window only.
Task<Result> run_install(UpdaterConfig config, AppHandle& app, std::string label) {
    auto client = updater_client(config.current_version);
    if (!client) co_return std::unexpected(Json(client.error()));
    // The observer holds the application by reference, so the application must outlive the
    // download; the label is copied.
    DownloadObserver observer = [&app, label](const DownloadEvent& e) {
        app.emit_to(label, std::string(kUpdaterDownloadEvent), download_event_json(e));
    };
    auto done = co_await download_and_install(*client, std::move(config), std::move(observer));
    if (!done) co_return std::unexpected(Json(done.error()));
    co_return install_reply_json(*done);
}

}  // namespace

Plugin opener_plugin() {
    return {"opener", Json::object(),
            commands_of(
                {{"open_url", reading(app_of, arg("url", read_string)).run_inline([](AppHandle& app, std::string url) {
                      return to_result(open_url(app.context().access.opener_scope(), url));
                  })}})};
}

// Both commands run the same check and differ only in the answer: a boolean for
// is_permission_granted, "granted" or "denied" for request_permission, which asks the user
// nothing. The check waits on D-Bus, hence run_blocking.
Plugin notification_plugin(net::Runtime& runtime) {
    auto granted = [&runtime](bool as_state) {
        return reading().run_blocking(runtime, [as_state]() -> Result {
            const bool ok = notification_service_available();
            return as_state ? Json(ok ? "granted" : "denied") : Json(ok);
        });
    };
    return {"notification", Json::object(),
            commands_of({{"is_permission_granted", granted(false)}, {"request_permission", granted(true)}})};
}

Plugin autostart_plugin(std::vector<std::string> launch_args) {
    running_executable();  // resolved now, before an update can move the current version on
    // Builds the entry afresh for each call, so its program path comes from stable_program:
    // started from the per-user layout, the login entry names the launcher and stays valid after
    // an update.
    auto entry = [launch_args](const AppHandle& app) {
        const auto& ctx = app.context();
        return Autostart(ctx.config.identity.identifier, ctx.config.identity.product_name, stable_program(ctx),
                         launch_args);
    };
    return {
        "autostart", Json{{"args", launch_args}},
        commands_of({
            {"is_enabled",
             reading(app_of).run_inline([entry](AppHandle& app) { return to_result(entry(app).is_enabled()); })},
            {"enable", reading(app_of).run_inline([entry](AppHandle& app) { return to_result(entry(app).enable()); })},
            {"disable",
             reading(app_of).run_inline([entry](AppHandle& app) { return to_result(entry(app).disable()); })},
        })};
}

Plugin updater_plugin(net::Runtime& runtime) {
    running_executable();
    // Shared ownership matters because handlers are copied: every copy of the install handler has
    // to see the same flag.
    auto installing = std::make_shared<std::atomic<bool>>(false);
    auto check =
        reading(app_of).run_task(runtime, [](AppHandle& app) { return run_check(updater_config(app.context())); });
    auto install = reading(app_of, commands::window_label)
                       .run_task(runtime, [installing](AppHandle& app, std::string label) -> Task<Result> {
                           // exchange sets the flag and returns its old value in one step, so of
                           // two simultaneous calls one sees false and goes on while the other is
                           // refused. The flag is reached through the closure even after the
                           // co_await, so the closure has to live until the task ends.
                           if (installing->exchange(true))
                               co_return std::unexpected(Json("update install failed: another install is running"));
                           auto done = co_await run_install(updater_config(app.context()), app, std::move(label));
                           // Cleared before the result is looked at, so an install that returns an
                           // error can be tried again.
                           installing->store(false);
                           co_return done;
                       });
    return {"updater", Json::object(), commands_of({{"check", check}, {"download_and_install", install}})};
}

Plugin process_plugin() {
    running_executable();
    const auto read_code = typed<std::int64_t>(&Json::is_number_integer, "an integer");
    auto exit =
        reading(app_of, opt("code", read_code)).run_inline([](AppHandle& app, std::optional<std::int64_t> code) {
            // Clamping comes before the cast, which would otherwise wrap: 4294967296 would become
            // 0 and look like success, but is clamped to 2147483647. A missing code means 0.
            const int status = code ? static_cast<int>(std::clamp<std::int64_t>(*code, INT32_MIN, INT32_MAX)) : 0;
            // The exit is handed over as a follow-up to the answer instead of being called here,
            // so that the page can still receive its reply.
            return AnswerThen(Json(nullptr), [&app, status] { app.exit(status); });
        });
    auto restart = reading(app_of).run_inline([](AppHandle& app) {
        std::vector<std::string> argv{stable_program(app.context()).string()};
        const auto& args = app.args();
        // The first argument is the old program path, which the stable one replaces; the rest
        // carry over, so a start with --hidden restarts with --hidden. The size check also keeps
        // begin() + 1 valid for an empty list.
        if (args.size() > 1) argv.insert(argv.end(), args.begin() + 1, args.end());
        // The new process starts before this one exits, so both can run side by side for a moment.
        // If it cannot start, the error is answered and the application keeps running.
        auto started = spawn_detached(argv);
        if (!started) return AnswerThen(std::unexpected(Json(started.error())));
        return AnswerThen(Json(nullptr), [&app] { app.exit(0); });
    });
    return {"process", Json::object(), commands_of({{"exit", exit}, {"restart", restart}})};
}

Plugin secret_plugin(net::Runtime& runtime) {
    // The fallback file sits in the user's data folder of the program.
    auto store = [](const AppHandle& app) {
        const auto& id = app.context().config.identity.identifier;
        return KeptSecrets(SecretStore(id), InstallLayout::for_user(id).root / "secrets.json");
    };
    // An absent key answers null, while a store that fails answers an error, so the page can tell
    // the two apart.
    auto get = reading(app_of, arg("key", read_string))
                   .run_blocking(runtime, [store](AppHandle& app, std::string key) -> Result {
                       auto value = store(app).get(key);
                       if (!value) return std::unexpected(Json(value.error()));
                       return *value ? Json(**value) : Json(nullptr);
                   });
    auto set = reading(app_of, arg("key", read_string), arg("value", read_string))
                   .run_blocking(runtime, [store](AppHandle& app, std::string key, std::string value) {
                       return to_result(store(app).set(key, value));
                   });
    // The page knows this command as "delete", a reserved word in C++, so the variable needs
    // another name.
    auto remove =
        reading(app_of, arg("key", read_string)).run_blocking(runtime, [store](AppHandle& app, std::string key) {
            return to_result(store(app).remove(key));
        });
    return {"secret", Json::object(), commands_of({{"get", get}, {"set", set}, {"delete", remove}})};
}

}  // namespace tw::shell::plugins
