/*
 * Registers the commands a page can call on its window, on the program and on the event system,
 * under the prefixes "plugin:window|", "plugin:app|" and "plugin:event|". Each registration joins
 * a list of readers to a handler, and the handler's parameters take the values read in the same
 * order. A handler returns a JSON value, with null where there is nothing to report, or an error
 * made by `fail`. The three functions share no state but the router they fill; the event handlers
 * also use the listener table passed in.
 */
#include "shell/native_commands.hpp"

#include "util/fmt.hpp"

#include "shell/app_handle.hpp"
#include "util/diag.hpp"

namespace tw::shell {

namespace {

using commands::AnswerThen;
using commands::arg;
using commands::opt;
using commands::reading;
using commands::Result;

const auto read_bool = typed<bool>(&Json::is_boolean, "a boolean");
const auto read_event = typed<std::string>(&Json::is_string, "a string");
// The id stays a `Json` value so that "listen" can hand the same number back; the handlers convert
// it to a 64-bit integer only for the listener table.
const auto read_handler_id = typed<Json>(&Json::is_number_integer, "an integer");
// Takes a value of whatever kind, since an event's payload is passed on without being looked into.
const auto read_payload = [](const Json& v) -> std::expected<Json, std::string> { return v; };

// Wraps the text as a JSON string, because the error side of a `Result` is JSON as well.
Result fail(std::string text) { return std::unexpected(Json(std::move(text))); }

// Adds the prefix, so "minimize" is registered as "plugin:window|minimize".
void window_command(CommandRouter& router, std::string_view name, NativeHandler handler) {
    router.add_native(tw::util::fmt("plugin:window|{}", name), std::move(handler));
}

}  // namespace

void register_window_commands(CommandRouter& router) {
    window_command(router, "set_always_on_top",
                   reading(window_of, arg("value", read_bool)).run_inline([](Window& w, bool on) -> Result {
                       w.set_always_on_top(on);
                       return Json(nullptr);
                   }));
    window_command(router, "minimize", reading(window_of).run_inline([](Window& w) -> Result {
        w.minimize();
        return Json(nullptr);
    }));
    // Answered first: closing may end the page that waits for the answer.
    window_command(router, "close", reading(window_of).run_inline([](Window& w) {
        // The lambda holds the window by reference, so the window must still exist when the second
        // step runs.
        return AnswerThen(Json(nullptr), [&w] { w.close(); });
    }));
    window_command(router, "set_size",
                   reading(window_of, arg("value", typed<Json>(&Json::is_object, "a size")))
                       .run_inline([](Window& w, Json value) -> Result {
                           // Logged before the value is parsed, so a request that is then refused
                           // shows up as well.
                           diag::event(diag::Level::Debug, "shell::window",
                                       tw::util::fmt("window {} asks for size {}", w.label(), value.dump()));
                           const auto size = size_from_json(value);
                           // The empty case has to be tested first, as the other two tests
                           // dereference `size`. Zero passes: a width of 0 with a height of 600 is
                           // set, while a width of -1 is answered with the error and leaves the
                           // window alone.
                           if (!size || size->width < 0 || size->height < 0)
                               return fail(invalid_args("value", "set_size",
                                                        "expected {type: \"Logical\"|\"Physical\", width, height}"));
                           w.set_size(*size);
                           return Json(nullptr);
                       }));
    window_command(router, "set_position",
                   reading(window_of, arg("value", typed<Json>(&Json::is_object, "a position")))
                       .run_inline([](Window& w, Json value) -> Result {
                           const auto position = position_from_json(value);
                           // Unlike a size, a position may be negative: a monitor placed left of
                           // the primary one can have x values below zero. Only a value that does
                           // not parse is refused.
                           if (!position)
                               return fail(invalid_args("value", "set_position",
                                                        "expected {type: \"Logical\"|\"Physical\", x, y}"));
                           w.set_position(*position);
                           return Json(nullptr);
                       }));
    window_command(router, "start_dragging", reading(window_of).run_inline([](Window& w) -> Result {
        w.start_dragging();
        return Json(nullptr);
    }));
    window_command(router, "scale_factor",
                   reading(window_of).run_inline([](Window& w) -> Result { return Json(w.scale_factor()); }));
    window_command(router, "current_monitor", reading(window_of).run_inline([](Window& w) -> Result {
        const auto monitor = w.current_monitor();
        // Having no current monitor is not an error; the page gets null and has to allow for it.
        return monitor ? to_json(*monitor) : Json(nullptr);
    }));
    window_command(router, "available_monitors", reading(window_of).run_inline([](Window& w) -> Result {
        // Starts as an array, so with no monitors the page gets an empty list and not null.
        Json list = Json::array();
        for (const auto& monitor : w.available_monitors()) list.push_back(to_json(monitor));
        return list;
    }));
}

// Version, name and identifier are read from the program's context at each call. The shell version
// is not taken from there: the caller supplies it once, here.
void register_app_commands(CommandRouter& router, std::string shell_version) {
    router.add_native("plugin:app|version", reading(app_of).run_inline([](AppHandle& app) -> Result {
        return Json(app.context().config.identity.version_text);
    }));
    router.add_native("plugin:app|name", reading(app_of).run_inline([](AppHandle& app) -> Result {
        return Json(app.context().package.name);
    }));
    router.add_native("plugin:app|identifier", reading(app_of).run_inline([](AppHandle& app) -> Result {
        return Json(app.context().config.identity.identifier);
    }));
    // The text is moved into the handler, which owns it from then on and copies it into each
    // answer. With no readers listed, the handler takes no parameters.
    router.add_native("plugin:app|shell_version",
                      reading().run_inline([v = std::move(shell_version)]() -> Result { return Json(v); }));
}

// The handlers for "listen" and "unlisten" keep a reference to `listeners`, so it must outlive the
// router's use of them.
void register_event_commands(CommandRouter& router, EventListeners& listeners) {
    router.add_native("plugin:event|listen",
                      reading(commands::window_label, arg("event", read_event), arg("handler", read_handler_id))
                          .run_inline([&listeners](std::string window, std::string event, Json id) -> Result {
                              listeners.listen(window, event, id.get<std::int64_t>());
                              // Answers with the id the page sent. It is the number to pass later
                              // as "eventId", with the same event name, to unlisten.
                              return id;
                          }));
    router.add_native("plugin:event|unlisten",
                      reading(commands::window_label, arg("event", read_event), arg("eventId", read_handler_id))
                          .run_inline([&listeners](std::string window, std::string event, Json id) -> Result {
                              listeners.unlisten(window, event, id.get<std::int64_t>());
                              return Json(nullptr);
                          }));
    router.add_native("plugin:event|emit",
                      reading(app_of, commands::window_label, arg("event", read_event), opt("payload", read_payload))
                          .run_inline([](AppHandle& app, std::string window, std::string event,
                                         std::optional<Json> payload) -> Result {
                              // A payload left out is sent as null, so `emit` is given a value
                              // either way. The window label goes along as the last argument.
                              app.emit(std::move(event), payload ? std::move(*payload) : Json(nullptr), window);
                              return Json(nullptr);
                          }));
    // Window, target and event are all strings, so swapping two of the readers would still compile
    // and send the event wrongly; keep their order equal to that of the handler's parameters.
    router.add_native(
        "plugin:event|emit_to",
        reading(app_of, commands::window_label, arg("target", typed<std::string>(&Json::is_string, "a window label")),
                arg("event", read_event), opt("payload", read_payload))
            .run_inline([](AppHandle& app, std::string window, std::string target, std::string event,
                           std::optional<Json> payload) -> Result {
                app.emit_to(std::move(target), std::move(event), payload ? std::move(*payload) : Json(nullptr), window);
                return Json(nullptr);
            }));
}

}  // namespace tw::shell
