#include "util/diag.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

namespace tw::diag {

struct Capture::State {
    mutable std::mutex mu;
    std::vector<Event> events;
};

namespace {

std::optional<Level> stderr_level() {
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
std::atomic<bool> g_capture_active{false};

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

void emit(Event e) {
    std::lock_guard lk(g_sink_mu);
    if (g_capture != nullptr) {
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
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warn: return "WARN";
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

Capture::Capture() : state_(new State) {
    std::lock_guard lk(g_sink_mu);
    g_capture = state_;
    g_capture_active = true;
}

Capture::~Capture() {
    {
        std::lock_guard lk(g_sink_mu);
        if (g_capture == state_) {
            g_capture = nullptr;
            g_capture_active = false;
        }
    }
    delete state_;
}

std::vector<Event> Capture::events() const {
    std::lock_guard lk(state_->mu);
    return state_->events;
}

}  // namespace tw::diag
