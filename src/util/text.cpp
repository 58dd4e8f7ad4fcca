/*
 * Checks, trims and rewrites UTF-8 and ASCII text, and converts doubles to and from decimal text.
 * trim, sanitize_utf8 and utf8_error rest on decode_at, which accepts one well-formed sequence or
 * gives nothing; where it gives nothing, invalid_run tells the latter two how many bytes belong to
 * the fault. trim and trim_bytes return views into the caller's text, which must outlive them,
 * while the functions that rewrite text return new strings. No state is kept between calls.
 */
#include "util/text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <system_error>

namespace tw::util {
namespace {

// A code point and the number of bytes it took, which callers add to or take from their position.
struct Decoded {
    char32_t cp;
    std::size_t len;
};

// Decodes one well-formed UTF-8 sequence at pos; nothing for an ill-formed one.
std::optional<Decoded> decode_at(std::string_view s, std::size_t pos) {
    // char may be signed, so bytes go through unsigned char before the range tests below. pos must
    // lie inside s.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        return Decoded{b0, 1};
    }
    std::size_t len = 0;
    char32_t cp = 0;
    // lo and hi bound the second byte alone. Some lead bytes narrow them, which is how overlong
    // forms, surrogates and values above U+10FFFF are refused without a test on the finished code
    // point.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte leads begin at 0xC2.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
        // give a surrogate (U+D800 to U+DFFF).
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return std::nullopt;
    }
    if (s.size() - pos < len) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return Decoded{cp, len};
}

// Length of the maximal prefix of an ill-formed sequence at pos (at least 1), per the Unicode recommendation.
std::size_t invalid_run(std::string_view s, std::size_t pos) {
    // Meant for a position where decode_at gave nothing. The lead ranges and second-byte bounds
    // must stay the same as in decode_at, or the two would disagree on where a sequence breaks.
    const unsigned char b0 = static_cast<unsigned char>(s[pos]);
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t n = 1;
    // Counts the bytes that could still have begun a valid sequence: E2 82 41 gives 2, so the 41
    // is decoded afresh as "A".
    while (n < len && pos + n < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[pos + n]);
        const unsigned char min = n == 1 ? lo : 0x80;
        const unsigned char max = n == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            break;
        }
        ++n;
    }
    return n;
}

// The code point that ends at end (exclusive), when the bytes before end form a well-formed sequence.
std::optional<Decoded> decode_before(std::string_view s, std::size_t end) {
    // A sequence has at most four bytes, so a start further back cannot matter.
    const std::size_t lookback = end < 4 ? end : 4;
    for (std::size_t len = 1; len <= lookback; ++len) {
        const std::size_t start = end - len;
        const unsigned char b = static_cast<unsigned char>(s[start]);
        if ((b & 0xC0) == 0x80) {
            continue;  // continuation byte: look further back
        }
        auto d = decode_at(s, start);
        // The sequence must end exactly at end. For "B" followed by a stray 0x80, the "B" decodes
        // with length 1 where 2 is needed, so the result is nothing.
        if (d && d->len == len) {
            return d;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

bool is_unicode_space(char32_t cp) {
    switch (cp) {
        case 0x0009:
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0020:
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto d = decode_at(text, begin);
        if (!d || !is_unicode_space(d->cp)) {
            break;
        }
        begin += d->len;
    }
    std::size_t end = text.size();
    // Looking back within text.substr(begin) keeps the scan off the bytes already trimmed, so a
    // text of nothing but white space ends up empty with begin equal to end.
    while (end > begin) {
        auto d = decode_before(text.substr(begin), end - begin);
        if (!d || !is_unicode_space(d->cp)) {
            break;
        }
        end -= d->len;
    }
    return text.substr(begin, end - begin);
}

// The sets are matched byte by byte, so a multi-byte character in one would be treated as separate
// bytes.
std::string_view trim_bytes(std::string_view text, std::string_view front, std::string_view back) {
    while (!text.empty() && front.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
    while (!text.empty() && back.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    return text;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    // Folding keeps the byte count, so texts of different length cannot match, and the loop may
    // index both with one bound.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool all_digits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!is_ascii_digit(c)) {
            return false;
        }
    }
    return true;
}

bool is_digits_of_length(std::string_view text, std::size_t n) { return text.size() == n && all_digits(text); }

bool is_char_boundary(std::string_view text, std::size_t pos) {
    if (pos == 0 || pos >= text.size()) {
        // Both ends of the text are boundaries, and a position past the end is not.
        return pos <= text.size();
    }
    return (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

std::string ascii_safe(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // Two hex digits per byte, high half first: the bytes C3 A9 become "%C3%A9". A "%"
            // already in the text is printable and stays as it is, so the result cannot be decoded
            // back without ambiguity.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string sanitize_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (auto d = decode_at(bytes, pos)) {
            out.append(bytes.substr(pos, d->len));
            pos += d->len;
        } else {
            out.append("\xEF\xBF\xBD");
            // The run is at least 1, so the loop moves on even at a byte that can start nothing.
            pos += invalid_run(bytes, pos);
        }
    }
    return out;
}

std::optional<std::string> utf8_error(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (auto d = decode_at(bytes, i)) {
            i += d->len;
            continue;
        }
        const std::size_t run = invalid_run(bytes, i);
        const auto at = std::to_string(i);
        const unsigned char b0 = static_cast<unsigned char>(bytes[i]);
        // These bytes cannot lead a sequence at all, so they are reported before the run length is
        // looked at.
        if (b0 < 0xC2 || b0 > 0xF4) return "invalid UTF-8 byte at offset " + at;
        // The run was still valid when the input ended: E2 82 at the very end is truncated, while
        // E2 82 41 is an invalid sequence.
        if (i + run == bytes.size()) return "truncated UTF-8 sequence at offset " + at;
        return "invalid UTF-8 sequence at offset " + at;
    }
    return std::nullopt;
}

std::optional<double> parse_decimal(std::string_view text) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        // The sign is taken off here because from_chars refuses a leading "+"; it is put back on
        // the result, which also keeps "-0" as negative zero.
        s.remove_prefix(1);
    }
    // Grammar check first: from_chars alone would also take "inf" and "nan".
    std::size_t i = 0;
    std::size_t int_digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++int_digits;
    std::size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_ascii_digit(s[i])) ++i, ++frac_digits;
    }
    // One digit on either side of the point is enough, so "1." and ".5" pass while "." and "" do
    // not.
    if (int_digits + frac_digits == 0) return std::nullopt;
    const std::size_t mantissa_end = i;
    std::int64_t exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            exp_negative = s[i] == '-';
            ++i;
        }
        std::size_t exp_digits = 0;
        while (i < s.size() && is_ascii_digit(s[i])) {
            // Saturates far beyond any text length, so the magnitude test below stays exact.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
            ++i, ++exp_digits;
        }
        if (exp_digits == 0) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    if (i != s.size()) return std::nullopt;

    double value = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars gives the same error for too large and too small, so the text itself has to
    // decide which it was.
    if (res.ec == std::errc::result_out_of_range) {
        // Decimal exponent of the first significant digit tells overflow (refused) from underflow (zero).
        std::int64_t lead = 0;
        bool found = false;
        for (std::size_t k = 0, pos = 0; k < mantissa_end; ++k) {
            if (s[k] == '.') continue;
            if (s[k] != '0') {
                // pos counts the digits before the first non-zero one. In "0.001e-400" int_digits
                // is 1 and pos is 3, so lead is -3 and the sum -403 means zero; in "12e400" lead
                // is 1 and the sum 401 means nothing is returned.
                lead = static_cast<std::int64_t>(int_digits) - 1 - static_cast<std::int64_t>(pos);
                found = true;
                break;
            }
            ++pos;
        }
        if (!found || lead + exponent < 0) return negative ? -0.0 : 0.0;
        return std::nullopt;
    }
    if (res.ec != std::errc{} || res.ptr != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::string format_double(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // Shortest digits in scientific form, e.g. "-1.2345e+02", then laid out again.
    std::array<char, 64> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));

    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    int exp10 = 0;
    {
        std::string_view e = sci.substr(e_pos + 1);
        if (!e.empty() && e.front() == '+') {
            e.remove_prefix(1);
        }
        std::from_chars(e.data(), e.data() + e.size(), exp10);
    }
    // Zeros at the end carry no value here; one digit must stay, so that 0 keeps its "0" and comes
    // out as "0.0".
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    const int length = static_cast<int>(digits.size());
    // value = 0.d1d2...dn * 10^kk
    const int kk = exp10 + 1;
    // kk is the place of the decimal point within the digits and k the number of zeros missing
    // before it. 123.45 has digits "12345" and exp10 2, so kk is 3 and k is -2.
    const int k = kk - length;
    // Whole numbers of up to 16 digits: 1e15 has kk 16 and is written out in full with ".0", while
    // 1e16 has kk 17 and falls through to "1e16".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: with kk 3, "12345" becomes "123.45".
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // Small fractions: 0.00012 has kk -3, hence three zeros after the point. The last value
        // written this way has kk -4 (0.00001); 0.000001 becomes "1e-6".
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        // One digit stands before the point, so the exponent is kk - 1: digits "15" with kk -6
        // give "1.5e-7".
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out += std::to_string(kk - 1);
    }
    return out;
}

}  // namespace tw::util
