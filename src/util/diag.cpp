/*
 * Sends log events to stderr, to a Capture or to both, after hiding secrets in their text. event()
 * drops unwanted levels before it builds anything, then emit() redacts the event and hands it to
 * the sinks under g_sink_mu. At most one Capture is registered at a time; while it is, every level
 * gets through to it, and stderr still applies its own threshold from TIDEWELL_LOG.
 */
#include "util/diag.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

namespace tw::diag {

namespace {

constexpr std::string_view kRedacted = "[redacted]";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// The key lower-cased, without "_", "-" and ".": "access_token" and "accessToken" both read "accesstoken".
std::string normal_key(std::string_view key) {
    std::string out;
    for (char c : key)
        if (c != '_' && c != '-' && c != '.') out += lower(c);
    return out;
}

// Secret values are hidden wherever they appear; a Code value only when the text around it also
// mentions a phone.
enum class KeyKind { Plain, Secret, Code };

// Matches in three widths: anywhere in the name ("accessToken"), at its end ("user_phone", but not
// "phoneType"), or the whole name, so that "otp" is hidden while "hotplug", which contains those
// letters, stays readable.
KeyKind key_kind(std::string_view key) {
    const std::string k = normal_key(key);
    for (std::string_view part : {"token", "password", "passwd", "secret", "authorization", "cookie"})
        if (k.find(part) != std::string::npos) return KeyKind::Secret;
    if (k.ends_with("phone") || k.ends_with("mobile")) return KeyKind::Secret;
    for (std::string_view name : {"smscode", "verifycode", "verificationcode", "otp", "captcha"})
        if (k == name) return KeyKind::Secret;
    return k == "code" ? KeyKind::Code : KeyKind::Plain;
}

bool phone_key_in(std::string_view text) {
    std::string lowered(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) lowered[i] = lower(text[i]);
    return lowered.find("phone") != std::string::npos || lowered.find("mobile") != std::string::npos;
}

// The end of a JSON value that starts at `i` (a string with its escapes, or a bare scalar); npos for an object or
// array, whose members are looked at one by one instead.
std::size_t json_value_end(std::string_view t, std::size_t i) {
    if (i >= t.size() || t[i] == '{' || t[i] == '[') return std::string_view::npos;
    if (t[i] == '"') {
        // Stepping over the character after a backslash keeps an escaped quote from ending the
        // string early.
        for (std::size_t j = i + 1; j < t.size(); ++j) {
            if (t[j] == '\\')
                ++j;
            else if (t[j] == '"')
                return j + 1;
        }
        // An unterminated string counts up to the end of the text, so a value cut short is hidden
        // too.
        return t.size();
    }
    std::size_t j = i;
    while (j < t.size() && t[j] != ',' && t[j] != '}' && t[j] != ']' && t[j] != ' ' && t[j] != '\n') ++j;
    return j;
}

bool starts_with_bearer(std::string_view t, std::size_t i) {
    constexpr std::string_view kBearer = "bearer";
    // The subtraction cannot wrap, as the caller keeps i below the size. The extra one is for the
    // blank that must follow the word.
    if (t.size() - i < kBearer.size() + 1) return false;
    for (std::size_t k = 0; k < kBearer.size(); ++k)
        if (lower(t[i + k]) != kBearer[k]) return false;
    // The word must not continue a longer one: "xbearer abc" does not match.
    return (i == 0 || !key_char(t[i - 1])) && (t[i + kBearer.size()] == ' ' || t[i + kBearer.size()] == '\t');
}

}  // namespace

// One pass from left to right. Each position is tried as a bearer token, a quoted key, then
// key=value; a match copies the text up to the value, writes the placeholder and jumps past the
// value, and otherwise the next form gets its turn. "token=abc&x=1" becomes
// "token=[redacted]&x=1".
std::string redact_secrets(std::string_view t) {
    // Decided once for the whole text: "code=1234" stays on its own, but is hidden when "phone="
    // stands anywhere beside it.
    const bool codes_secret = phone_key_in(t);
    auto hidden = [&](KeyKind kind) { return kind == KeyKind::Secret || (kind == KeyKind::Code && codes_secret); };
    std::string out;
    out.reserve(t.size());
    std::size_t i = 0;
    while (i < t.size()) {
        // Bearer <token>
        if (starts_with_bearer(t, i)) {
            std::size_t j = i + 6;
            while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) ++j;
            std::size_t end = j;
            while (end < t.size() && t[end] != ' ' && t[end] != '"' && t[end] != '\'' && t[end] != ',' &&
                   t[end] != '\n')
                ++end;
            if (end > j) {
                out.append(t.substr(i, j - i));
                out += kRedacted;
                i = end;
                continue;
            }
        }
        // "key": value
        if (t[i] == '"') {
            std::size_t close = i + 1;
            while (close < t.size() && t[close] != '"' && t[close] != '\\') ++close;
            if (close < t.size() && t[close] == '"') {
                std::size_t colon = close + 1;
                while (colon < t.size() && t[colon] == ' ') ++colon;
                if (colon < t.size() && t[colon] == ':' && hidden(key_kind(t.substr(i + 1, close - i - 1)))) {
                    std::size_t value = colon + 1;
                    while (value < t.size() && t[value] == ' ') ++value;
                    const std::size_t end = json_value_end(t, value);
                    // null, true and false say only whether there is one: they stay.
                    const auto scalar =
                        end == std::string_view::npos ? std::string_view() : t.substr(value, end - value);
                    if (end != std::string_view::npos && end > value && scalar != "null" && scalar != "true" &&
                        scalar != "false") {
                        // The placeholder is quoted whatever the value was, so a bare number still
                        // leaves valid JSON: "otp": 123456 becomes "otp": "[redacted]".
                        out.append(t.substr(i, value - i));
                        out += '"';
                        out += kRedacted;
                        out += '"';
                        i = end;
                        continue;
                    }
                }
            }
        }
        // key=value
        if (key_char(t[i]) && (i == 0 || !key_char(t[i - 1]))) {
            std::size_t eq = i;
            while (eq < t.size() && key_char(t[eq])) ++eq;
            if (eq < t.size() && t[eq] == '=' && hidden(key_kind(t.substr(i, eq - i)))) {
                std::size_t end = eq + 1;
                while (end < t.size() && t[end] != '&' && t[end] != ' ' && t[end] != '"' && t[end] != '\'' &&
                       t[end] != ',' && t[end] != ';' && t[end] != '\n')
                    ++end;
                // An empty value has nothing to hide, so "token=" is left as it stands.
                if (end > eq + 1) {
                    out.append(t.substr(i, eq + 1 - i));
                    out += kRedacted;
                    i = end;
                    continue;
                }
            }
            // Copies the whole run of key characters at once. The run holds at least t[i], so the
            // loop moves forward.
            out.append(t.substr(i, eq - i));
            i = eq;
            continue;
        }
        out += t[i++];
    }
    return out;
}

// `mu` guards `events`, which emit() may extend from one thread while another copies them through
// Capture::events().
struct Capture::State {
    mutable std::mutex mu;
    std::vector<Event> events;
};

namespace {

std::optional<Level> stderr_level() {
    // The environment is read once, on first use, so later changes to TIDEWELL_LOG have no effect.
    // When it is unset or holds any other text, "WARN" included, nothing goes to stderr.
    static const std::optional<Level> level = []() -> std::optional<Level> {
        const char* v = std::getenv("TIDEWELL_LOG");
        if (v == nullptr) return std::nullopt;
        std::string s(v);
        if (s == "debug") return Level::Debug;
        if (s == "info") return Level::Info;
        if (s == "warn") return Level::Warn;
        return std::nullopt;
    }();
    return level;
}

std::mutex g_sink_mu;
Capture::State* g_capture = nullptr;  // guarded by g_sink_mu
// Mirrors whether g_capture is set, so enabled() can ask without taking the mutex. emit() looks at
// the pointer again under the lock, so an outdated answer here cannot lead to a dead capture.
std::atomic<bool> g_capture_active{false};

// Runs with g_sink_mu held and writes the line in one call, so events from different threads do
// not mix. Escaping the parts keeps each event on a single line.
void write_stderr(const Event& e) {
    std::string line;
    line.reserve(64 + e.message.size());
    line += level_name(e.level);
    line += ' ';
    line += escape_log_text(e.target);
    line += ": ";
    line += escape_log_text(e.message);
    for (const auto& [k, v] : e.fields) {
        line += ' ';
        line += escape_log_text(k);
        line += '=';
        line += escape_log_text(v);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Every sink sees the event with its secrets redacted; a field named like a secret has its whole value hidden.
void redact(Event& e) {
    e.message = redact_secrets(e.message);
    for (auto& [key, value] : e.fields)
        value = key_kind(key) == KeyKind::Secret ? std::string(kRedacted) : redact_secrets(value);
}

void emit(Event e) {
    // Done before the lock is taken, so other threads do not wait for the text scan.
    redact(e);
    std::lock_guard lk(g_sink_mu);
    if (g_capture != nullptr) {
        // Lock order is g_sink_mu, then the capture's own mutex; taking them the other way round
        // elsewhere could deadlock.
        std::lock_guard lk2(g_capture->mu);
        g_capture->events.push_back(e);
    }
    auto lvl = stderr_level();
    if (lvl && e.level >= *lvl) write_stderr(e);
}

}  // namespace

std::string escape_log_text(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: as a signed char, UTF-8 bytes from 0x80 up would be negative and
    // get escaped, whereas here they pass unchanged.
    for (const unsigned char c : text) {
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            // Other control bytes become two hex digits: 0x1B gives \x1b.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return "INFO";
        case Level::Warn:
            return "WARN";
    }
    return "?";
}

bool enabled(Level level) {
    if (g_capture_active.load(std::memory_order_relaxed)) return true;
    auto lvl = stderr_level();
    return lvl && level >= *lvl;
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
    if (!enabled(level)) return;
    emit(Event{level, std::string(target), std::string(message), std::vector<Field>(fields)});
}

void event(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
    if (!enabled(level)) return;
    emit(Event{level, std::string(target), std::string(message), std::move(fields)});
}

// A newer Capture takes over from one still alive, which then receives no further events.
Capture::Capture() : state_(new State) {
    std::lock_guard lk(g_sink_mu);
    g_capture = state_;
    g_capture_active = true;
}

Capture::~Capture() {
    {
        std::lock_guard lk(g_sink_mu);
        // An older Capture going away must not switch off the newer one that replaced it.
        if (g_capture == state_) {
            g_capture = nullptr;
            g_capture_active = false;
        }
    }
    // Safe to free only after the block above: emit() uses the state under g_sink_mu, and by now
    // the pointer no longer leads to it.
    delete state_;
}

std::vector<Event> Capture::events() const {
    std::lock_guard lk(state_->mu);
    return state_->events;
}

}  // namespace tw::diag
