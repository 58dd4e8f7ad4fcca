#include "shell/native_commands.hpp"

#include "util/fmt.hpp"

#include "shell/app_handle.hpp"
#include "util/diag.hpp"

namespace tw::shell {

namespace {

std::string short_name(std::string_view key) {
    const auto bar = key.find('|');
    return std::string(bar == std::string_view::npos ? key : key.substr(bar + 1));
}

// Reads a required argument; on failure rejects the call and returns nullptr.
const Json* require(NativeCall& call, const char* key, bool (Json::*is_type)() const noexcept, std::string_view type) {
    const auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
    if (!call.args.is_object() || it == call.args.end()) {
        const auto cmd = short_name(call.command);
        call.responder->reject(invalid_args(key, cmd, tw::util::fmt("command {} missing required key {}", cmd, key)));
        return nullptr;
    }
    if (!((*it).*is_type)()) {
        call.responder->reject(invalid_args(key, short_name(call.command), tw::util::fmt("expected {}, found {}", type, it->type_name())));
        return nullptr;
    }
    return &*it;
}

void window_command(CommandRouter& router, std::string_view name, NativeHandler handler) {
    router.add_native(tw::util::fmt("plugin:window|{}", name), std::move(handler));
}

}  // namespace

void register_window_commands(CommandRouter& router) {
    window_command(router, "set_always_on_top", [](NativeCall& call) {
        const auto* value = require(call, "value", &Json::is_boolean, "a boolean");
        if (!value) return;
        call.window.set_always_on_top(value->get<bool>());
        call.responder->resolve(nullptr);
    });
    window_command(router, "minimize", [](NativeCall& call) {
        call.window.minimize();
        call.responder->resolve(nullptr);
    });
    window_command(router, "close", [](NativeCall& call) {
        // Answer first: closing may end the page that waits for the answer.
        call.responder->resolve(nullptr);
        call.window.close();
    });
    window_command(router, "set_size", [](NativeCall& call) {
        const auto* value = require(call, "value", &Json::is_object, "a size");
        if (!value) return;
        diag::event(diag::Level::Debug, "shell::window", tw::util::fmt("window {} asks for size {}", call.window.label(), value->dump()));
        const auto size = size_from_json(*value);
        if (!size || size->width < 0 || size->height < 0) {
            call.responder->reject(invalid_args("value", "set_size", "expected {type: \"Logical\"|\"Physical\", width, height}"));
            return;
        }
        call.window.set_size(*size);
        call.responder->resolve(nullptr);
    });
    window_command(router, "set_position", [](NativeCall& call) {
        const auto* value = require(call, "value", &Json::is_object, "a position");
        if (!value) return;
        const auto position = position_from_json(*value);
        if (!position) {
            call.responder->reject(invalid_args("value", "set_position", "expected {type: \"Logical\"|\"Physical\", x, y}"));
            return;
        }
        call.window.set_position(*position);
        call.responder->resolve(nullptr);
    });
    window_command(router, "start_dragging", [](NativeCall& call) {
        call.window.start_dragging();
        call.responder->resolve(nullptr);
    });
    window_command(router, "scale_factor", [](NativeCall& call) { call.responder->resolve(call.window.scale_factor()); });
    window_command(router, "current_monitor", [](NativeCall& call) {
        const auto monitor = call.window.current_monitor();
        call.responder->resolve(monitor ? to_json(*monitor) : Json(nullptr));
    });
    window_command(router, "available_monitors", [](NativeCall& call) {
        Json list = Json::array();
        for (const auto& monitor : call.window.available_monitors()) list.push_back(to_json(monitor));
        call.responder->resolve(std::move(list));
    });
}

void register_app_commands(CommandRouter& router, std::string shell_version) {
    router.add_native("plugin:app|version", [](NativeCall& call) {
        call.responder->resolve(call.app.context().config.identity.version_text);
    });
    router.add_native("plugin:app|name", [](NativeCall& call) { call.responder->resolve(call.app.context().package.name); });
    router.add_native("plugin:app|identifier", [](NativeCall& call) {
        call.responder->resolve(call.app.context().config.identity.identifier);
    });
    router.add_native("plugin:app|shell_version", [v = std::move(shell_version)](NativeCall& call) { call.responder->resolve(v); });
}

void register_event_commands(CommandRouter& router, EventListeners& listeners) {
    router.add_native("plugin:event|listen", [&listeners](NativeCall& call) {
        const auto* event = require(call, "event", &Json::is_string, "a string");
        if (!event) return;
        const auto* handler = require(call, "handler", &Json::is_number_integer, "an integer");
        if (!handler) return;
        listeners.listen(call.window.label(), event->get<std::string>(), handler->get<std::int64_t>());
        call.responder->resolve(*handler);
    });
    router.add_native("plugin:event|unlisten", [&listeners](NativeCall& call) {
        const auto* event = require(call, "event", &Json::is_string, "a string");
        if (!event) return;
        const auto* id = require(call, "eventId", &Json::is_number_integer, "an integer");
        if (!id) return;
        listeners.unlisten(call.window.label(), event->get<std::string>(), id->get<std::int64_t>());
        call.responder->resolve(nullptr);
    });
    router.add_native("plugin:event|emit", [](NativeCall& call) {
        const auto* event = require(call, "event", &Json::is_string, "a string");
        if (!event) return;
        const auto payload = call.args.value("payload", Json(nullptr));
        call.app.emit(event->get<std::string>(), payload, call.window.label());
        call.responder->resolve(nullptr);
    });
    router.add_native("plugin:event|emit_to", [](NativeCall& call) {
        const auto* target = require(call, "target", &Json::is_string, "a window label");
        if (!target) return;
        const auto* event = require(call, "event", &Json::is_string, "a string");
        if (!event) return;
        const auto payload = call.args.value("payload", Json(nullptr));
        call.app.emit_to(target->get<std::string>(), event->get<std::string>(), payload, call.window.label());
        call.responder->resolve(nullptr);
    });
}

}  // namespace tw::shell
