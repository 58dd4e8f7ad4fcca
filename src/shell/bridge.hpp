#pragma once
// The page <-> native bridge, shared by every backend: message framing, the per-window token, command routing
// through the access table, replies, and event listeners. Backends only carry the text to and from the web view.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "config/access_table.hpp"
#include "shell/invoke.hpp"
#include "util/json.hpp"

namespace tw::shell {

class AppHandle;
class Window;

inline constexpr std::string_view kAppScheme = "tidewell";
inline constexpr std::string_view kAppOrigin = "tidewell://localhost";

// True for "tidewell://localhost" and anything under "tidewell://localhost/".
bool is_app_uri(std::string_view uri);
// "index.html?view=ticker" -> "tidewell://localhost/index.html?view=ticker".
std::string app_url(std::string_view path);

// 32 random bytes as 64 hex digits.
std::string make_token();

// JSON text that survives any byte content (invalid UTF-8 is replaced).
std::string dump_json(const Json& value);

struct BridgeRequest {
    std::string token;
    std::string command;
    Payload payload;
    // Set when the arguments nest deeper than the JSON limit: the call is answered with this argument error and
    // never dispatched (the payload is then empty).
    std::optional<std::string> refusal;
};

// {"v":1,"token":..,"cmd":..,"args":..}; args {"__bytes":"<base64>"} become a raw-bytes payload, absent args {}.
std::expected<BridgeRequest, std::string> parse_bridge_message(std::string_view text);

// A message is only taken from the window's own page: the right token, and the page on the app scheme. Otherwise
// the error says why it is dropped (never answered).
std::expected<BridgeRequest, std::string> accept_message(std::string_view text, std::string_view page_uri,
                                                         std::string_view window_token);

std::string encode_resolve(const Json& value);  // {"ok":true,"value":...}
std::string encode_reject(const Json& error);   // {"ok":false,"error":...}

struct PageInfo {
    std::string label;
    std::string token;
    std::string platform;
    std::string shell_version;
    std::string api_base;
    std::string content_base;
};

// The document-start script that defines the frozen window.__TIDEWELL__.
std::string init_script(const PageInfo& info);

// One event as the page's window.__TIDEWELL__.__dispatch takes it: the JSON text of {event, payload, source}.
std::string event_message(std::string_view event, const Json& payload, const std::optional<std::string>& source);
// The body of the one function that hands an event message (its argument `message`) to a page. Events go as the
// argument of this fixed function, not as scripts of their own: the web process kept the source and compiled code of
// every such script (86 MB after 500 ticker updates of 200 rows).
inline constexpr std::string_view kDispatchFunction = "window.__TIDEWELL__ && window.__TIDEWELL__.__dispatch(message);";

// Answers once; the text is delivered on the main thread through `post`.
class BridgeResponder final : public Responder {
public:
    using Post = std::function<void(std::function<void()>)>;
    using Deliver = std::function<void(std::string reply)>;
    BridgeResponder(Post post, Deliver deliver) : post_(std::move(post)), deliver_(std::move(deliver)) {}
    void resolve(Json value) override { answer(encode_resolve(value)); }
    void reject(Json error) override { answer(encode_reject(error)); }

private:
    void answer(std::string text);
    Post post_;
    Deliver deliver_;
    std::atomic<bool> answered_{false};
};

// Which windows listen to which events. Main thread only.
class EventListeners {
public:
    void listen(const std::string& window, const std::string& event, std::int64_t id);
    bool unlisten(const std::string& window, const std::string& event, std::int64_t id);
    bool listens(const std::string& window, const std::string& event) const;
    // Windows with at least one listener for the event, in label order.
    std::vector<std::string> windows_for(const std::string& event) const;
    void forget_window(const std::string& window);

private:
    std::map<std::string, std::map<std::string, std::set<std::int64_t>>> by_window_;
};

// A call of a shell command ("plugin:window|set_size"), as its native handler reads it. Runs on the main thread.
struct NativeCall : commands::Call {
    AppHandle* app = nullptr;
    Window* caller = nullptr;  // the calling window (its label is `window`)
};
using NativeTable = commands::BasicCommandTable<NativeCall>;
using NativeHandler = NativeTable::Handler;

// Routes one accepted call: shell commands through the access table to their native handler, everything else to
// the program's command table.
class CommandRouter {
public:
    using InvokeHandler = std::function<bool(Invoke)>;

    CommandRouter(const config::CommandAccessTable& access, InvokeHandler invoke_handler);

    void add_native(std::string key, NativeHandler handler);

    // `app` and `window` may be absent only for calls that never reach a native handler (tests).
    void route(AppHandle* app, Window* window, std::string label, std::string command, Payload payload,
               std::shared_ptr<Responder> responder) const;

private:
    const config::CommandAccessTable& access_;
    InvokeHandler invoke_handler_;
    NativeTable natives_;
};

// The argument error text of a native handler, shaped like the command table's.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace tw::shell
