#include "shell/plugins/plugin_commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "util/fmt.hpp"
#include "net/runtime.hpp"
#include "shell/app_handle.hpp"
#include "shell/plugins/autostart.hpp"
#include "shell/plugins/desktop_services.hpp"
#include "shell/plugins/install_layout.hpp"
#include "shell/plugins/process_control.hpp"
#include "shell/plugins/secret_store.hpp"
#include "shell/plugins/updater.hpp"

namespace tw::shell::plugins {

namespace asio = boost::asio;

namespace {

using Responder = std::shared_ptr<commands::Responder>;

std::string short_name(std::string_view key) {
    const auto bar = key.find('|');
    return std::string(bar == std::string_view::npos ? key : key.substr(bar + 1));
}

// A required string argument; on failure the call is rejected and nothing is returned.
std::optional<std::string> string_arg(NativeCall& call, const char* key) {
    const auto cmd = short_name(call.command);
    const auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
    if (!call.args.is_object() || it == call.args.end()) {
        call.responder->reject(invalid_args(key, cmd, util::fmt("command {} missing required key {}", cmd, key)));
        return std::nullopt;
    }
    if (!it->is_string()) {
        call.responder->reject(invalid_args(key, cmd, util::fmt("expected a string, found {}", it->type_name())));
        return std::nullopt;
    }
    return it->get<std::string>();
}

template <class T>
void answer(const Responder& responder, const std::expected<T, std::string>& result) {
    if (!result) {
        responder->reject(result.error());
    } else if constexpr (std::is_void_v<T>) {
        responder->resolve(nullptr);
    } else {
        responder->resolve(Json(*result));
    }
}

std::vector<std::pair<std::string, NativeHandler>> commands_of(
    std::initializer_list<std::pair<std::string, NativeHandler>> list) {
    return {list.begin(), list.end()};
}

InstallLayout layout_of(const config::AppContext& ctx) { return InstallLayout::for_user(ctx.config.identity.identifier); }

// The program a restart or a login entry starts: the per-user launcher when running from that layout.
std::filesystem::path stable_program(const config::AppContext& ctx) {
    return stable_program_path(layout_of(ctx), running_executable());
}

UpdaterConfig updater_config(const config::AppContext& ctx) {
    UpdaterConfig c;
    const Json settings = ctx.config.plugins.is_object() ? ctx.config.plugins.value("updater", Json::object()) : Json::object();
    const Json endpoints = settings.value("endpoints", Json::array());
    if (endpoints.is_array() && !endpoints.empty() && endpoints[0].is_string()) c.endpoint = endpoints[0].get<std::string>();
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

asio::awaitable<void> run_check(UpdaterConfig config, Responder responder) {
    auto client = updater_client(config.current_version);
    if (!client) {
        responder->reject(client.error());
        co_return;
    }
    const std::string current = config.current_version;
    auto found = co_await check_for_update(*client, std::move(config));
    if (!found) {
        responder->reject(found.error());
    } else {
        responder->resolve(*found ? update_info_json(**found, current) : Json(nullptr));
    }
}

// Progress goes to the calling window only.
asio::awaitable<void> run_install(UpdaterConfig config, Responder responder, AppHandle* app, std::string label,
                                  std::shared_ptr<std::atomic<bool>> installing) {
    auto client = updater_client(config.current_version);
    if (!client) {
        installing->store(false);
        responder->reject(client.error());
        co_return;
    }
    DownloadObserver observer = [app, label](const DownloadEvent& e) {
        app->emit_to(label, std::string(kUpdaterDownloadEvent), download_event_json(e));
    };
    auto done = co_await download_and_install(*client, std::move(config), std::move(observer));
    installing->store(false);
    if (!done) {
        responder->reject(done.error());
    } else {
        responder->resolve(install_reply_json(*done));
    }
}

}  // namespace

Plugin opener_plugin() {
    return {"opener", Json::object(),
            commands_of({{"open_url", [](NativeCall& call) {
                              auto url = string_arg(call, "url");
                              if (!url) return;
                              answer(call.responder, open_url(call.app.context().access.opener_scope(), *url));
                          }}})};
}

Plugin notification_plugin(net::Runtime& runtime) {
    auto granted = [&runtime](bool as_state) {
        return [&runtime, as_state](NativeCall& call) {
            asio::post(runtime.blocking_executor(), [responder = call.responder, as_state] {
                const bool ok = notification_service_available();
                responder->resolve(as_state ? Json(ok ? "granted" : "denied") : Json(ok));
            });
        };
    };
    return {"notification", Json::object(),
            commands_of({{"is_permission_granted", granted(false)}, {"request_permission", granted(true)}})};
}

Plugin autostart_plugin(std::vector<std::string> launch_args) {
    running_executable();  // resolved now, before an update can move the current version on
    auto entry = [launch_args](const AppHandle& app) {
        const auto& ctx = app.context();
        return Autostart(ctx.config.identity.identifier, ctx.config.identity.product_name, stable_program(ctx),
                         launch_args);
    };
    return {"autostart", Json{{"args", launch_args}},
            commands_of({
                {"is_enabled", [entry](NativeCall& call) { answer(call.responder, entry(call.app).is_enabled()); }},
                {"enable", [entry](NativeCall& call) { answer(call.responder, entry(call.app).enable()); }},
                {"disable", [entry](NativeCall& call) { answer(call.responder, entry(call.app).disable()); }},
            })};
}

Plugin updater_plugin(net::Runtime& runtime) {
    running_executable();
    auto installing = std::make_shared<std::atomic<bool>>(false);
    auto check = [&runtime](NativeCall& call) {
        asio::co_spawn(runtime.executor(), run_check(updater_config(call.app.context()), call.responder), asio::detached);
    };
    auto install = [&runtime, installing](NativeCall& call) {
        if (installing->exchange(true)) {
            call.responder->reject("update install failed: another install is running");
            return;
        }
        asio::co_spawn(runtime.executor(),
                       run_install(updater_config(call.app.context()), call.responder, &call.app, call.window.label(),
                                   installing),
                       asio::detached);
    };
    return {"updater", Json::object(), commands_of({{"check", check}, {"download_and_install", install}})};
}

Plugin process_plugin() {
    running_executable();
    auto exit = [](NativeCall& call) {
        const auto it = call.args.is_object() ? call.args.find("code") : call.args.end();
        int code = 0;
        if (it != call.args.end() && !it->is_null()) {
            if (!it->is_number_integer()) {
                call.responder->reject(invalid_args("code", "exit", util::fmt("expected an integer, found {}", it->type_name())));
                return;
            }
            code = static_cast<int>(std::clamp<std::int64_t>(it->get<std::int64_t>(), INT32_MIN, INT32_MAX));
        }
        call.responder->resolve(nullptr);
        call.app.exit(code);
    };
    auto restart = [](NativeCall& call) {
        std::vector<std::string> argv{stable_program(call.app.context()).string()};
        const auto& args = call.app.args();
        if (args.size() > 1) argv.insert(argv.end(), args.begin() + 1, args.end());
        auto started = spawn_detached(argv);
        if (!started) {
            call.responder->reject(started.error());
            return;
        }
        call.responder->resolve(nullptr);
        call.app.exit(0);
    };
    return {"process", Json::object(), commands_of({{"exit", exit}, {"restart", restart}})};
}

Plugin secret_plugin(net::Runtime& runtime) {
    auto store = [](const AppHandle& app) { return SecretStore(app.context().config.identity.identifier); };
    auto get = [&runtime, store](NativeCall& call) {
        auto key = string_arg(call, "key");
        if (!key) return;
        asio::post(runtime.blocking_executor(), [s = store(call.app), key = *key, responder = call.responder] {
            auto value = s.get(key);
            if (!value) {
                responder->reject(value.error());
            } else {
                responder->resolve(*value ? Json(**value) : Json(nullptr));
            }
        });
    };
    auto set = [&runtime, store](NativeCall& call) {
        auto key = string_arg(call, "key");
        if (!key) return;
        auto value = string_arg(call, "value");
        if (!value) return;
        asio::post(runtime.blocking_executor(), [s = store(call.app), key = *key, value = *value,
                                                 responder = call.responder] { answer(responder, s.set(key, value)); });
    };
    auto remove = [&runtime, store](NativeCall& call) {
        auto key = string_arg(call, "key");
        if (!key) return;
        asio::post(runtime.blocking_executor(), [s = store(call.app), key = *key, responder = call.responder] {
            answer(responder, s.remove(key));
        });
    };
    return {"secret", Json::object(), commands_of({{"get", get}, {"set", set}, {"delete", remove}})};
}

}  // namespace tw::shell::plugins
