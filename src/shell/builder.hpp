#pragma once
// Assembles the shell before the event loop starts: plugins, managed states, the setup hook and the command
// handler. build() is provided by the backend linked into the program.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "shell/app_handle.hpp"
#include "shell/bridge.hpp"
#include "shell/state_registry.hpp"

namespace tw::shell {

// One plugin slot: its name, the settings the program passes, and its native commands ("plugin:{name}|{cmd}").
struct Plugin {
    std::string name;
    Json settings = Json::object();
    std::vector<std::pair<std::string, NativeHandler>> commands;
};

using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;
// Made once the application exists, so the command table can hold the application handle.
using InvokeHandlerFactory = std::function<CommandRouter::InvokeHandler(AppHandle&)>;

class Application {
public:
    virtual ~Application() = default;
    // Runs the event loop on the calling thread until an exit is requested; returns the exit code.
    virtual int run() = 0;
    virtual AppHandle& handle() = 0;
};

class Builder {
public:
    Builder& plugin(Plugin plugin) {
        plugins_.push_back(std::move(plugin));
        return *this;
    }
    template <class T>
    Builder& manage(std::shared_ptr<T> state) {
        states_.manage(std::move(state));
        return *this;
    }
    Builder& setup(SetupHook hook) {
        setup_ = std::move(hook);
        return *this;
    }
    Builder& invoke_handler(InvokeHandlerFactory factory) {
        invoke_factory_ = std::move(factory);
        return *this;
    }
    Builder& args(std::vector<std::string> args) {
        args_ = std::move(args);
        return *this;
    }

    // The backend base handed to pages as window.__TIDEWELL__.apiBase.
    Builder& api_base(std::string base) {
        api_base_ = std::move(base);
        return *this;
    }
    // The content host handed to pages as window.__TIDEWELL__.contentBase.
    Builder& content_base(std::string base) {
        content_base_ = std::move(base);
        return *this;
    }

    const std::vector<Plugin>& plugins() const { return plugins_; }
    const StateRegistry& states() const { return states_; }

    // Creates the backend's application from the builder and the context.
    std::expected<std::unique_ptr<Application>, std::string> build(config::AppContext context);

private:
    std::vector<Plugin> plugins_;
    StateRegistry states_;
    SetupHook setup_;
    InvokeHandlerFactory invoke_factory_;
    std::vector<std::string> args_;
    std::string api_base_;
    std::string content_base_;
};

}  // namespace tw::shell
