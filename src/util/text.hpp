#pragma once
// Text helpers shared across the program: Unicode-aware trimming, ASCII case folding, digit checks, UTF-8
// sanitising and the shortest round-trip decimal form of a double.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tw::util {

// True for the code points with the Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// Removes leading and trailing Unicode white space from UTF-8 text; bytes that are not valid UTF-8 are kept.
std::string_view trim(std::string_view text);

// Removes the bytes of `front` from the start and those of `back` from the end (ASCII sets such as " \t").
std::string_view trim_bytes(std::string_view text, std::string_view front, std::string_view back);

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr char ascii_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Maps A-Z to a-z and leaves every other byte alone.
std::string ascii_lower(std::string_view text);
// Maps a-z to A-Z and leaves every other byte alone.
std::string ascii_upper(std::string_view text);

// Printable ASCII only: every other byte becomes %XX, so a URL quoted in an error text is always valid UTF-8.
std::string ascii_safe(std::string_view text);

// Equal after ASCII case folding (other bytes must match exactly).
bool iequals(std::string_view a, std::string_view b);

// True when text is not empty and every byte is an ASCII digit.
bool all_digits(std::string_view text);

// True when text has exactly n bytes, all ASCII digits.
bool is_digits_of_length(std::string_view text, std::size_t n);

// True when the byte at pos starts a UTF-8 sequence (or pos is the end): text may be cut there.
bool is_char_boundary(std::string_view text, std::size_t pos);

// Valid UTF-8 for any bytes: each maximal invalid subsequence becomes U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// Nothing for valid UTF-8; otherwise what is wrong at the first bad offset: "invalid UTF-8 byte at offset N",
// "invalid UTF-8 sequence at offset N" or "truncated UTF-8 sequence at offset N".
std::optional<std::string> utf8_error(std::string_view bytes);

// A decimal number text as it stands (nothing trimmed): an optional sign, digits with at most one point (at least one
// digit), an optional exponent ("e" or "E", an optional sign, digits). Only finite results count ("inf", "nan", hex
// and a value too large for a double give nothing); a value too small for a double reads as zero of its sign.
std::optional<double> parse_decimal(std::string_view text);

// The shortest decimal text that reads back to the same double: "12.0", "0.1", "1e21", "1.5e-7", "-0.0".
// Non-finite values give "NaN", "inf" or "-inf".
std::string format_double(double value);

}  // namespace tw::util
