/*
 * Turns the raw bytes of a reply into UTF-8 text. decode_body takes the charset label from the
 * Content-Type header, or "gbk" when there is none to use, and decode_with_label lets a byte order
 * mark overrule that label. UTF-8 input goes through sanitize_utf8 and the other charsets through
 * iconv. Callers get no error: an unknown label means UTF-8, and input that iconv rejects becomes
 * replacement characters.
 */
#include "net/charset.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <utility>

#include "util/text.hpp"

namespace tw::net {

namespace {

// U+FFFD, the replacement character, in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

constexpr std::string_view kAsciiSpace = " \t\n\r\f";

std::string_view trim_ascii(std::string_view s) { return util::trim_bytes(s, kAsciiSpace, kAsciiSpace); }

using util::sanitize_utf8;

bool is_token_char(char c) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    // An empty token fails, which is what rejects a type such as "text/" or a parameter with no
    // value.
    if (s.empty()) return false;
    for (char c : s)
        if (!is_token_char(c)) return false;
    return true;
}

const char* iconv_name(Charset c) {
    switch (c) {
        case Charset::Utf8:
            return "UTF-8";
        case Charset::Gbk:
            return "GB18030";  // the web's GBK decoder is the GB18030 decoder
        case Charset::Gb18030:
            return "GB18030";
        case Charset::Big5:
            // The web's Big5 decoder also covers the Hong Kong additions.
            return "BIG5-HKSCS";
        case Charset::Utf16Le:
            return "UTF-16LE";
        case Charset::Utf16Be:
            return "UTF-16BE";
        case Charset::Windows1252:
            return "CP1252";
        case Charset::ShiftJis:
            return "SHIFT_JIS";
        case Charset::EucJp:
            return "EUC-JP";
        case Charset::EucKr:
            return "EUC-KR";
        case Charset::Koi8R:
            return "KOI8-R";
    }
    return "UTF-8";
}

std::string iconv_decode(std::string_view bytes, Charset charset) {
    // The number of bytes dropped after an invalid sequence. UTF-16 drops two, so the units after
    // it stay aligned.
    const std::size_t unit = (charset == Charset::Utf16Le || charset == Charset::Utf16Be) ? 2 : 1;
    iconv_t cd = iconv_open("UTF-8", iconv_name(charset));
    // This iconv does not offer the charset; the bytes are then treated as UTF-8.
    if (cd == reinterpret_cast<iconv_t>(-1)) return sanitize_utf8(bytes);
    std::string out;
    // A two-byte GBK character usually takes three bytes in UTF-8, hence half as much again.
    out.reserve(bytes.size() + bytes.size() / 2);
    std::array<char, 8192> buf;
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (true) {
        char* o = buf.data();
        std::size_t o_left = buf.size();
        // With no input left, a null input makes this a state reset that returns success and ends
        // the loop. That happens for empty input, or when the last bytes were skipped as invalid.
        std::size_t r = iconv(cd, in_left ? &in : nullptr, &in_left, &o, &o_left);
        // Saved at once, because the append below may allocate and change errno.
        int err = errno;
        // Runs for failed calls too: iconv may have converted a good part before it stopped.
        out.append(buf.data(), buf.size() - o_left);
        if (r != static_cast<std::size_t>(-1)) {
            if (in_left == 0) break;
            continue;
        }
        // The 8192-byte buffer is full. in and in_left have already moved on, so the next round
        // continues from there.
        if (err == E2BIG) continue;
        if (err == EILSEQ) {
            out += kReplacement;
            // A UTF-16 body can have a single byte left, fewer than a whole unit.
            std::size_t skip = std::min(unit, in_left);
            in += skip;
            in_left -= skip;
            // Puts the converter back in its initial state, so the rejected sequence does not
            // affect what follows.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        // EINVAL: an incomplete sequence at the end.
        out += kReplacement;
        // One replacement character stands for the whole cut-off tail, and decoding ends there.
        break;
    }
    iconv_close(cd);
    return out;
}

}  // namespace

// Follows the web's label rules rather than the literal names: "gb2312" selects GBK, "iso-8859-1"
// and "ascii" select Windows-1252, and "utf-16" means little-endian.
std::optional<Charset> charset_for_label(std::string_view label) {
    static const std::pair<std::string_view, Charset> table[] = {
        {"utf-8", Charset::Utf8},
        {"utf8", Charset::Utf8},
        {"unicode-1-1-utf-8", Charset::Utf8},
        {"unicode11utf8", Charset::Utf8},
        {"unicode20utf8", Charset::Utf8},
        {"x-unicode20utf8", Charset::Utf8},
        {"gbk", Charset::Gbk},
        {"gb2312", Charset::Gbk},
        {"gb_2312", Charset::Gbk},
        {"gb_2312-80", Charset::Gbk},
        {"chinese", Charset::Gbk},
        {"csgb2312", Charset::Gbk},
        {"csiso58gb231280", Charset::Gbk},
        {"iso-ir-58", Charset::Gbk},
        {"x-gbk", Charset::Gbk},
        {"gb18030", Charset::Gb18030},
        {"big5", Charset::Big5},
        {"big5-hkscs", Charset::Big5},
        {"cn-big5", Charset::Big5},
        {"csbig5", Charset::Big5},
        {"x-x-big5", Charset::Big5},
        {"utf-16", Charset::Utf16Le},
        {"utf-16le", Charset::Utf16Le},
        {"unicode", Charset::Utf16Le},
        {"ucs-2", Charset::Utf16Le},
        {"utf-16be", Charset::Utf16Be},
        {"unicodefffe", Charset::Utf16Be},
        {"windows-1252", Charset::Windows1252},
        {"iso-8859-1", Charset::Windows1252},
        {"latin1", Charset::Windows1252},
        {"l1", Charset::Windows1252},
        {"ascii", Charset::Windows1252},
        {"us-ascii", Charset::Windows1252},
        {"cp1252", Charset::Windows1252},
        {"iso8859-1", Charset::Windows1252},
        {"x-cp1252", Charset::Windows1252},
        {"shift_jis", Charset::ShiftJis},
        {"sjis", Charset::ShiftJis},
        {"ms_kanji", Charset::ShiftJis},
        {"x-sjis", Charset::ShiftJis},
        {"windows-31j", Charset::ShiftJis},
        {"euc-jp", Charset::EucJp},
        {"x-euc-jp", Charset::EucJp},
        {"euc-kr", Charset::EucKr},
        {"ks_c_5601-1987", Charset::EucKr},
        {"windows-949", Charset::EucKr},
        {"koi8-r", Charset::Koi8R},
        {"koi8", Charset::Koi8R},
        {"koi", Charset::Koi8R},
    };
    // The table is in lower case, so the label has to be trimmed and lowered first: " GB2312 "
    // finds "gb2312".
    std::string key = util::ascii_lower(trim_ascii(label));
    for (const auto& [name, cs] : table)
        if (name == key) return cs;
    return std::nullopt;
}

// Gives the charset parameter as written, without checking that it is a known label. One malformed
// part makes the whole header count as having no charset.
std::optional<std::string> content_type_charset(std::optional<std::string_view> content_type) {
    if (!content_type) return std::nullopt;
    std::string_view v = *content_type;
    for (char c : v) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E) {
            if (c != '\t') return std::nullopt;
        }
    }
    // type "/" subtype *( ";" name "=" value )
    auto semi = v.find(';');
    // Without a semicolon, semi is npos and substr takes the whole value.
    std::string_view essence = trim_ascii(v.substr(0, semi));
    auto slash = essence.find('/');
    if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1)))
        return std::nullopt;
    std::optional<std::string> charset;
    std::string_view rest = semi == std::string_view::npos ? std::string_view{} : v.substr(semi + 1);
    while (!rest.empty()) {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        if (rest.empty()) break;
        auto eq = rest.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        std::string_view name = rest.substr(0, eq);
        // The name is not trimmed before its "=", so "charset =gbk" is rejected. A semicolon at
        // the very end is fine, because nothing is left to parse.
        if (!is_token(name)) return std::nullopt;
        rest.remove_prefix(eq + 1);
        std::string value;
        if (!rest.empty() && rest.front() == '"') {
            rest.remove_prefix(1);
            bool closed = false;
            while (!rest.empty()) {
                char c = rest.front();
                rest.remove_prefix(1);
                // A backslash makes the next character literal, so an escaped quote does not close
                // the value. A semicolon inside the quotes is kept as well.
                if (c == '\\' && !rest.empty()) {
                    value += rest.front();
                    rest.remove_prefix(1);
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    value += c;
                }
            }
            if (!closed) return std::nullopt;
            auto next = rest.find(';');
            // Only blanks may stand between the closing quote and the next semicolon.
            if (!trim_ascii(rest.substr(0, next)).empty()) return std::nullopt;
            rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
        } else {
            auto next = rest.find(';');
            std::string_view raw = trim_ascii(rest.substr(0, next));
            if (!is_token(raw)) return std::nullopt;
            value = std::string(raw);
            rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
        }
        // The first charset wins, but later parameters are still parsed, and a malformed one
        // discards it.
        if (util::ascii_lower(name) == "charset" && !charset) charset = std::move(value);
    }
    return charset;
}

std::string decode_with_label(std::string_view bytes, std::string_view label) {
    std::optional<Charset> cs;
    // The mark is removed as well as obeyed, so it does not show up as a character at the start of
    // the text.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        cs = Charset::Utf8;
        bytes.remove_prefix(3);
    } else if (bytes.starts_with("\xFF\xFE")) {
        cs = Charset::Utf16Le;
        bytes.remove_prefix(2);
    } else if (bytes.starts_with("\xFE\xFF")) {
        cs = Charset::Utf16Be;
        bytes.remove_prefix(2);
    } else {
        // A label that is present but unknown falls back to UTF-8, not to GBK.
        cs = charset_for_label(label).value_or(Charset::Utf8);
    }
    if (*cs == Charset::Utf8) return sanitize_utf8(bytes);
    return iconv_decode(bytes, *cs);
}

std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type) {
    // GBK stands in for a header that is absent, malformed or without a charset. So "text/html"
    // decodes as GBK, while "text/html; charset=foo" decodes as UTF-8.
    auto label = content_type_charset(content_type).value_or("gbk");
    return decode_with_label(bytes, label);
}

}  // namespace tw::net
