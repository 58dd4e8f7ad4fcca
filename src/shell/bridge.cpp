/*
 * Carries calls between page and program as JSON text. accept_message parses a message and checks
 * its token and page address, CommandRouter::route picks the handler, and BridgeResponder lets one
 * answer through, encoded by encode_resolve or encode_reject. EventListeners records which window
 * listens to which event, and event_message builds the text delivered to it. init_script gives a
 * page the token that its later messages must repeat.
 */
#include "shell/bridge.hpp"

#include "util/fmt.hpp"
#include <random>

#include "shell/app_handle.hpp"
#include "util/base64.hpp"
#include "util/json_build.hpp"
#include "util/json_depth.hpp"
#include "util/json_dump.hpp"

namespace tw::shell {

bool is_app_uri(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return false;
    const auto rest = uri.substr(kAppOrigin.size());
    // After the origin only the end or a slash may follow, so a longer host name that merely
    // begins with the origin is refused.
    return rest.empty() || rest.front() == '/';
}

// Leading slashes are dropped so that exactly one follows the origin: "//a.html" and "a.html" give
// the same address, and an empty path gives the origin with a slash.
std::string app_url(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return tw::util::fmt("{}/{}", kAppOrigin, path);
}

std::string make_token() {
    std::random_device rd;  // the kernel's generator
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    token.reserve(64);
    // Eight 32-bit words of eight hex digits each make 64 characters. Digits are taken from the
    // low end, so the word 0x1234abcd is written as "dcba4321".
    for (int i = 0; i < 8; ++i) {
        auto word = rd();
        for (int k = 0; k < 8; ++k) {
            token.push_back(hex[word & 0xF]);
            word >>= 4;
        }
    }
    return token;
}

std::string dump_json(const Json& value) { return util::dump_json(value); }

// An error means the message cannot be trusted enough to answer. A message whose only fault is its
// depth still yields a request, with the refusal set and an empty object as payload.
std::expected<BridgeRequest, std::string> parse_bridge_message(std::string_view text) {
    const auto excess = util::find_json_depth_excess(text);
    // A deep message is read with everything below the limit dropped, so its token and command still answer it.
    auto message =
        excess
            ? Json::parse(
                  text,
                  [](int depth, Json::parse_event_t, Json&) { return depth < static_cast<int>(util::kMaxJsonDepth); },
                  false)
            : util::parse_json_text(text);
    // Parsing reports bad text as a discarded value instead of throwing, so this test has to come
    // before any lookup.
    if (message.is_discarded() || !message.is_object()) return std::unexpected("message is not a JSON object");
    const auto v = message.find("v");
    // The type is tested before the value is read; 1.0 and "1" are refused along with other
    // versions.
    if (v == message.end() || !v->is_number_integer() || v->get<std::int64_t>() != 1)
        return std::unexpected("unsupported message version");
    const auto token = message.find("token");
    const auto cmd = message.find("cmd");
    if (token == message.end() || !token->is_string()) return std::unexpected("message without token");
    if (cmd == message.end() || !cmd->is_string()) return std::unexpected("message without command");
    // The payload starts as an empty object, which is what a handler gets when "args" is missing
    // or null.
    BridgeRequest request{token->get<std::string>(), cmd->get<std::string>(), Json::object(), std::nullopt};
    if (excess) {
        const auto& keys = excess->keys;
        // Names the argument at fault: an excess found under args, then filter, is reported as
        // `filter`. One found elsewhere, or directly in args, is reported as `args`.
        const std::string key = keys.size() >= 2 && keys[0] == "args" ? keys[1] : "args";
        request.refusal = invalid_args(key, request.command, util::json_depth_reason());
        return request;
    }
    const auto args = message.find("args");
    if (args != message.end() && !args->is_null()) {
        // Only an object whose single key is "__bytes" with a string value counts as raw bytes.
        // With a second key beside it, the object is passed on as ordinary JSON.
        if (args->is_object() && args->size() == 1 && args->contains("__bytes") && (*args)["__bytes"].is_string()) {
            auto bytes = util::base64_decode((*args)["__bytes"].get_ref<const std::string&>());
            if (!bytes) return std::unexpected("invalid bytes payload");
            request.payload = std::move(*bytes);
        } else {
            request.payload = std::move(*args);
        }
    }
    return request;
}

std::expected<BridgeRequest, std::string> accept_message(std::string_view text, std::string_view page_uri,
                                                         std::string_view window_token) {
    auto request = parse_bridge_message(text);
    if (!request) return request;
    // The test for an empty window token matters: without it, a message with an empty token would
    // match a window that has none.
    if (window_token.empty() || request->token != window_token)
        return std::unexpected(util::fmt("`{}`: wrong token", request->command));
    // Even the right token is not enough: the window must still be showing an app page when the
    // message arrives.
    if (!is_app_uri(page_uri)) return std::unexpected(util::fmt("`{}`: page is not an app page", request->command));
    return request;
}

// Gives {"ok":true,"value":...}; a command without a result sends null as the value.
std::string encode_resolve(const Json& value) {
    Json j;
    j["ok"] = true;
    j["value"] = value;
    return dump_json(j);
}

std::string encode_reject(const Json& error) {
    Json j;
    j["ok"] = false;
    j["error"] = error;
    return dump_json(j);
}

namespace {

constexpr std::string_view kInitScript =
#include "shell/init_script.inc"
    ;

void replace_all(std::string& text, std::string_view marker, const std::string& value) {
    // The search resumes behind the inserted text, so a value that contains its own marker is not
    // expanded again and the loop ends.
    for (auto pos = text.find(marker); pos != std::string::npos; pos = text.find(marker, pos + value.size()))
        text.replace(pos, marker.size(), value);
}

}  // namespace

std::string init_script(const PageInfo& info) {
    // Values are written as JSON strings, so no text of theirs can end the literal. Everything the page may not
    // tamper with is captured before any page script runs.
    std::string script(kInitScript);
    // dump_json supplies the quotes, so the markers in the script must stand without quotes of
    // their own.
    replace_all(script, "@TOKEN@", dump_json(info.token));
    replace_all(script, "@LABEL@", dump_json(info.label));
    replace_all(script, "@PLATFORM@", dump_json(info.platform));
    replace_all(script, "@SHELL_VERSION@", dump_json(info.shell_version));
    replace_all(script, "@API_BASE@", dump_json(info.api_base));
    replace_all(script, "@CONTENT_BASE@", dump_json(info.content_base));
    return script;
}

std::string event_message(std::string_view event, const Json& payload, const std::optional<std::string>& source) {
    Json message;
    message["event"] = std::string(event);
    message["payload"] = payload;
    // A null source tells the page that the event came from the native side.
    message["source"] = source ? Json(*source) : Json(nullptr);
    return dump_json(message);
}

void BridgeResponder::answer(std::string text) {
    // The exchange makes the first answer win even when two threads answer together; later ones
    // are dropped silently.
    if (answered_.exchange(true)) return;
    // The task holds its own copy of the delivery function, so it can run after the responder has
    // been released.
    post_([deliver = deliver_, text = std::move(text)]() mutable { deliver(std::move(text)); });
}

void EventListeners::listen(const std::string& window, const std::string& event, std::int64_t id) {
    by_window_[window][event].insert(id);
}

bool EventListeners::unlisten(const std::string& window, const std::string& event, std::int64_t id) {
    const auto w = by_window_.find(window);
    if (w == by_window_.end()) return false;
    const auto e = w->second.find(event);
    if (e == w->second.end()) return false;
    const bool removed = e->second.erase(id) > 0;
    // Emptied entries must go, because listens() and windows_for() only ask whether the event's
    // key exists; an empty set left behind would keep events flowing to a window with no listener.
    // The event is erased before the window that contains it.
    if (e->second.empty()) w->second.erase(e);
    if (w->second.empty()) by_window_.erase(w);
    return removed;
}

bool EventListeners::listens(const std::string& window, const std::string& event) const {
    const auto w = by_window_.find(window);
    return w != by_window_.end() && w->second.contains(event);
}

std::vector<std::string> EventListeners::windows_for(const std::string& event) const {
    std::vector<std::string> out;
    for (const auto& [window, events] : by_window_)
        if (events.contains(event)) out.push_back(window);
    return out;
}

// Drops the window's listeners for all events at once, so a later window with the same label
// starts without any.
void EventListeners::forget_window(const std::string& window) { by_window_.erase(window); }

CommandRouter::CommandRouter(const config::CommandAccessTable& access, InvokeHandler invoke_handler)
    : access_(access), invoke_handler_(std::move(invoke_handler)) {}

void CommandRouter::add_native(std::string key, NativeHandler handler) {
    natives_.add(std::move(key), std::move(handler));
}

// Takes one of two paths by prefix. A name without "plugin:" goes to the program's invoke handler;
// the others need permission for the calling window and a registered native handler. Each refusal
// on either path rejects the responder, so the page is not left waiting.
void CommandRouter::route(AppHandle* app, Window* window, std::string label, std::string command, Payload payload,
                          std::shared_ptr<Responder> responder) const {
    if (!command.starts_with("plugin:")) {
        // The program's own commands: every window may call them.
        auto keep = responder;
        // The name and a second reference to the responder are kept because the Invoke takes both
        // originals, and they are needed when the handler declines the command by returning false.
        const auto name = command;
        const bool handled = invoke_handler_ && invoke_handler_(Invoke{std::move(command), std::move(payload),
                                                                       std::move(label), std::move(responder)});
        if (!handled) keep->reject(config::command_not_found(name));
        return;
    }
    // Permission is tested before existence, so a window without access gets the same refusal
    // whether or not the command is registered.
    if (!access_.allows(command, label, config::CallOrigin::local)) {
        responder->reject(config::not_allowed_by_acl(command));
        return;
    }
    if (!natives_.contains(command) || !app || !window) {
        responder->reject(config::command_not_found(command));
        return;
    }
    // A raw-bytes payload reaches a native handler as no arguments.
    Json args = std::holds_alternative<Json>(payload) ? std::move(std::get<Json>(payload)) : Json::object();
    // The command and label are moved only now, after the refusals above have had their use of
    // them.
    NativeCall call;
    call.command = std::move(command);
    call.args = std::move(args);
    call.window = std::move(label);
    call.app = app;
    call.caller = window;
    natives_.dispatch(std::move(call), answer_through(std::move(responder)));
}

// Shared wording for argument errors: key `id` and command `open` give "invalid args `id` for
// command `open`: " followed by the reason.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return tw::util::fmt("invalid args `{}` for command `{}`: {}", key, command, reason);
}
}  // namespace tw::shell
