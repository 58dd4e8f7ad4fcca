/*
 * Encodes text byte by byte and joins pairs into query strings; the other functions all reach
 * form_urlencode_append(), so the byte rule exists once.
 */
#include "net/form_urlencoded.hpp"

namespace tw::net {

// The text must not view out itself, whose buffer may move as it grows. UTF-8 is encoded per byte:
// "é b" becomes "%C3%A9+b".
void form_urlencode_append(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // Unsigned, because a negative char would give hex a negative index.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
}

std::string form_urlencode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    form_urlencode_append(out, text);
    return out;
}

std::string form_urlencoded(const FormPairs& pairs) {
    std::string out;
    bool first = true;
    for (const auto& [k, v] : pairs) {
        if (!first) out += '&';
        first = false;
        form_urlencode_append(out, k);
        out += '=';
        form_urlencode_append(out, v);
    }
    return out;
}

std::string with_query(std::string_view base, const FormPairs& pairs) {
    std::string out(base);
    if (pairs.empty()) return out;
    // A base of "/a?x=1" with the pair y, 2 gives "/a?x=1&y=2".
    out += (base.find('?') == std::string_view::npos) ? '?' : '&';
    out += form_urlencoded(pairs);
    return out;
}

}  // namespace tw::net
