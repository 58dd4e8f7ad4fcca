/*
 * Writes a Json value as compact text by walking it with a stack of open containers. The open
 * lambda writes a scalar whole, but for a container only its opening bracket; the loop then writes
 * separators, keys and members, and closes each container when its iterator reaches the end.
 * Strings and keys go through the writer the caller chose, and the direct one falls back to the
 * library for invalid UTF-8.
 */
#include "util/json_dump.hpp"

#include <cmath>
#include <vector>

#include "util/text.hpp"

namespace tw::util {
namespace {

void write_library_string(std::string& out, std::string_view s) {
    out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Valid UTF-8 (no overlong forms, no surrogates, at most U+10FFFF), which nlohmann writes unchanged.
bool valid_utf8(std::string_view s) {
    // Read as unsigned bytes, because plain char may be signed and the range tests below would
    // then fail for bytes from 0x80 up.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n = 0;
        // Bounds for the second byte alone, narrowed by some lead bytes: 0xE0 and 0xF0 raise the
        // lower one against overlong forms, 0xED lowers the upper one against surrogates, and 0xF4
        // lowers it to stay within U+10FFFF. So E0 80 80 is refused, while E0 A0 80 passes.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            n = 1;
        else if (c == 0xE0)
            n = 2, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC)
            n = 2;
        else if (c == 0xED)
            n = 2, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF)
            n = 2;
        else if (c == 0xF0)
            n = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            n = 3;
        else if (c == 0xF4)
            n = 3, hi = 0x8F;
        else
            return false;
        // The lead byte and its n followers must all be there: with two bytes left and n = 2 the
        // sequence is cut short, and p[2] would lie past the end.
        if (end - p <= n) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int i = 2; i <= n; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        p += n + 1;
    }
    return true;
}

void write_direct_string(std::string& out, std::string_view s) {
    // Checked before the opening quote is appended, so the fallback never follows a half-written
    // string.
    if (!valid_utf8(s)) {
        // The replacement of bad bytes is nlohmann's.
        write_library_string(out, s);
        return;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    // Runs of bytes that need no escape go out in one append.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // For a"b the quote at index 1 sends out "a", then its escape, and moves the run to index
        // 2; the append after the loop sends "b".
        out.append(s.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xf]);
        }
    }
    // A run that starts at the very end is allowed for substr and adds nothing, as when the last
    // byte was escaped.
    out.append(s.substr(run));
    out.push_back('"');
}

void write_string(std::string& out, const std::string& s, TextWriter texts) {
    if (texts == TextWriter::Direct)
        write_direct_string(out, s);
    else
        write_library_string(out, s);
}

void write_scalar(std::string& out, const Json& v, TextWriter texts) {
    switch (v.type()) {
        case Json::value_t::null:
            out += "null";
            break;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            // JSON has no spelling for NaN or the infinities.
            out += std::isfinite(d) ? format_double(d) : "null";
            break;
        }
        case Json::value_t::string:
            write_string(out, v.get_ref<const std::string&>(), texts);
            break;
        default:
            out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
            break;  // binary, discarded
    }
}

// One open array or object: where its members are and how far the writer has come.
struct Frame {
    // Points into the value being written, which must stay alive and unchanged until the writer
    // returns.
    const Json* value;
    Json::const_iterator next;
    bool first = true;
};

}  // namespace

void append_json_string(std::string& out, std::string_view text) { write_direct_string(out, text); }

// Depth-first with an explicit stack, so a deep value never deepens the call stack.
std::string dump_json(const Json& value, TextWriter texts) {
    std::string out;
    if (texts == TextWriter::Direct) out.reserve(256);
    std::vector<Frame> stack;
    auto open = [&](const Json& v) {
        if (v.is_object() || v.is_array()) {
            out.push_back(v.is_object() ? '{' : '[');
            stack.push_back(Frame{&v, v.cbegin()});
        } else {
            write_scalar(out, v, texts);
        }
    };
    open(value);
    // For [1,{"a":2}] the loop writes 1, then a comma and the inner brace, which puts a second
    // frame on top; that frame writes "a":2 and its closing brace, and the outer one resumes with
    // its closing bracket.
    while (!stack.empty()) {
        Frame& top = stack.back();
        // An empty container is at its end from the start, so it closes at once as [] or {}.
        if (top.next == top.value->cend()) {
            out.push_back(top.value->is_object() ? '}' : ']');
            stack.pop_back();
            continue;
        }
        if (!top.first) out.push_back(',');
        top.first = false;
        // The iterator moves on before the member is opened, so the parent continues with the next
        // member once a nested container has closed.
        const auto it = top.next++;
        if (top.value->is_object()) {
            // The key may be asked for only in an object; on an array iterator key() throws.
            write_string(out, it.key(), texts);
            out.push_back(':');
        }
        open(*it);  // may grow the stack: `top` is not used after this
    }
    return out;
}

}  // namespace tw::util
