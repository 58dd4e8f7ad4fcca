#pragma once
// Structured diagnostic events. Nothing is written unless TIDEWELL_LOG selects a level (then events go to stderr)
// or a test installs a capture hook.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::diag {

enum class Level { Debug, Info, Warn };

using Field = std::pair<std::string, std::string>;

struct Event {
    Level level;
    std::string target;
    std::string message;
    std::vector<Field> fields;
};

std::string_view level_name(Level level);

// Emits one event; cheap when no sink is active.
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
void event(Level level, std::string_view target, std::string_view message, std::vector<Field> fields);

// The text as a log line may carry it: control bytes (below 0x20 and 0x7F) become "\n", "\r", "\t" or "\xNN",
// so outside text can never break or forge a line. Every other byte is kept.
std::string escape_log_text(std::string_view text);

// The text with its secrets replaced by "[redacted]": bearer tokens ("Bearer <token>"), and the values of JSON members
// and key=value pairs whose key names a token, password, secret, authorization, cookie, phone number or verification
// code ("sms_code", "verify_code"; a plain "code" only in a text that also carries a phone number, where it is the
// code sent to that phone). Applied to the message and every field of every event, at every level.
std::string redact_secrets(std::string_view text);

// True when an event of this level would reach a sink (lets callers skip building expensive fields).
bool enabled(Level level);

// Test hook: every event goes to the hook (whatever TIDEWELL_LOG says) while the capture lives.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::vector<Event> events() const;

    struct State;

private:
    State* state_;
};

}  // namespace tw::diag
