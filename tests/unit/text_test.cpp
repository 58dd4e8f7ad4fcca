/*
 * Checks the text helpers against tables of input and expected output, from trimming and ASCII
 * case to UTF-8 repair and conversion between doubles and decimal text. The tests share no state,
 * so they can run in any order. The double formatter is checked twice: fixed rows pin its layout,
 * then pseudo-random values compare it with the standard library's conversions. The JSON writer
 * test expects that same number layout and UTF-8 repair inside a whole document.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <cstring>
#include <random>
#include <string>

#include "util/json_dump.hpp"

namespace {

using namespace tw::util;

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"  abc  ", "abc"},
        {"\t\n\v\f\rabc\r\n", "abc"},
        {"\u3000600000\u3000", "600000"},
        {"\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u0085x\u0085", "x"},
        {"a b", "a b"},
        {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not White_Space
        {"\uFEFFx", "\uFEFFx"},
        {"   ", ""},
        {"", ""},
        {"\u3000", ""},
        {"中文 ", "中文"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.in), c.out) << c.in;
    }
}

TEST(Trim, KeepsInvalidBytes) {
    // U+3000 is E3 80 80 in UTF-8. Here the last byte is missing, so both remaining bytes stay
    // while the plain spaces around them go.
    EXPECT_EQ(trim(" \xE3\x80 "), "\xE3\x80");  // truncated U+3000 is not space
    EXPECT_EQ(trim("\xFF "), "\xFF");
    EXPECT_EQ(trim(" \x80"), "\x80");
}

TEST(Text, LowerDigitsBoundaries) {
    // The two bytes of Ä must come through unchanged; only A to Z are mapped.
    EXPECT_EQ(ascii_lower("SH600000ÄB"), "sh600000Äb");
    EXPECT_TRUE(all_digits("0123456789"));
    // An empty string counts as not numeric, so a caller needs no separate emptiness check.
    EXPECT_FALSE(all_digits(""));
    EXPECT_FALSE(all_digits("12a"));
    EXPECT_FALSE(all_digits("１２"));  // full-width digits are not ASCII digits
    EXPECT_TRUE(is_digits_of_length("600000", 6));
    EXPECT_FALSE(is_digits_of_length("60000", 6));
    // The string is 1 + 3 bytes long. Offset 1 starts the second character, 2 lies inside it, 4 is
    // the end and counts as a boundary, and 5 is past the end and gives false.
    EXPECT_TRUE(is_char_boundary("a中", 1));
    EXPECT_FALSE(is_char_boundary("a中", 2));
    EXPECT_TRUE(is_char_boundary("a中", 4));
    EXPECT_FALSE(is_char_boundary("a中", 5));
}

TEST(Text, SanitizeUtf8ReplacesMaximalInvalidRuns) {
    struct Case {
        std::string in;
        std::string out;
    };
    // U+FFFD, the replacement character, in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    // A valid start that is cut short becomes one replacement, while bytes that cannot belong
    // together count singly. After ED only 80 to 9F may follow, so ED A0 80 gives three. The split
    // literals keep a following "a" or "b" from being read as part of the hex escape.
    const Case cases[] = {
        {"ok 中文", "ok 中文"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xE4\xB8", r},  // truncated three-byte sequence: one replacement
        {"\xE4\xB8"
         "a",
         r + "a"},
        {"\xC0\xAF", r + r},                  // overlong form: each byte
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\x80\x80", r + r},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_utf8(c.in), c.out);
    }
}

TEST(FormatDouble, ShortestRoundTripLayout) {
    struct Case {
        double v;
        const char* text;
    };
    // Plain notation runs from 0.00001 to below 1e16, with ".0" added to whole numbers; outside
    // that range an exponent is used, without plus sign or padding. Negative zero keeps its sign.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {12.0, "12.0"},
        {100.0, "100.0"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {-1.3, "-1.3"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1e21, "1e21"},
        {1.5e-7, "1.5e-7"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {1e-6, "1e-6"},
        {123456.789, "123456.789"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {2912.785582255083, "2912.785582255083"},
        {1234e30, "1.234e33"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_double(c.v), c.text);
    }
}

TEST(FormatDouble, RoundTripsAndIsNeverLongerThanNeeded) {
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200000; ++i) {
        // Random bit patterns reach every exponent, subnormals included, which a uniform range of
        // values would hardly do.
        std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v)) continue;
        const std::string text = format_double(v);
        double back = 0;
        auto res = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(res.ec, std::errc{}) << text;
        // Equality treats 0.0 and -0.0 alike; the sign of zero is covered by the layout table.
        ASSERT_EQ(back, v) << text;
        char shortest[64];
        // Without a precision argument, to_chars gives the shortest digits that read back to the
        // same value, which serves as the yardstick.
        auto sres = std::to_chars(shortest, shortest + 64, v, std::chars_format::scientific);
        const std::string_view sci(shortest, static_cast<std::size_t>(sres.ptr - shortest));
        // Significant digits, without leading and trailing zeros.
        const auto digits = [](std::string_view s) {
            std::string d;
            // With no exponent, find returns npos and substr keeps the whole text. For example,
            // "-120.0" collects 1200 and ends as 12, so a count of 2.
            for (char c : s.substr(0, s.find('e'))) {
                if (c < '0' || c > '9' || (d.empty() && c == '0')) continue;
                d.push_back(c);
            }
            while (!d.empty() && d.back() == '0') d.pop_back();
            return d.size();
        };
        // The floor of 1 covers zero, whose digits are all stripped.
        ASSERT_LE(digits(text), std::max<std::size_t>(digits(sci), 1)) << text;
    }
}

TEST(JsonDump, WritesShortestDoublesAndNullForNonFinite) {
    tw::Json j = tw::Json::object();
    j["a"] = 2912.785582255083;  // nlohmann's own dump prints 2912.7855822550832
    // JSON has no literal for NaN, so null stands in its place.
    j["b"] = std::numeric_limits<double>::quiet_NaN();
    j["c"] = tw::Json::array({1, -2, 1e21, "x\"\n", true, nullptr});
    j["d"] = tw::Json::object();
    j["e"] = std::string("bad\xFF");
    EXPECT_EQ(dump_json(j),
              "{\"a\":2912.785582255083,\"b\":null,\"c\":[1,-2,1e21,\"x\\\"\\n\",true,null],\"d\":{},"
              "\"e\":\"bad\xEF\xBF\xBD\"}");
    EXPECT_EQ(tw::Json::parse(dump_json(j))["a"], 2912.785582255083);
}

TEST(Text, ParseDecimalGrammarAndRange) {
    struct Case {
        std::string in;
        std::optional<double> out;
    };
    // At least one digit is needed on either side of the point, and one after an "e" if present.
    // In the last row the 1 is the 501st decimal, so 1e-501 times 1e300 gives 1e-201. The row
    // above it is 1e200000 times 1e-100000, which overflows and yields no value.
    const Case cases[] = {
        {"12", 12.0},
        {"+1.5", 1.5},
        {"-.5", -0.5},
        {"5.", 5.0},
        {"1E3", 1000.0},
        {"2e-2", 0.02},
        {" 1", std::nullopt},  // nothing is trimmed
        {"1,000", std::nullopt},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"e5", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"0x10", std::nullopt},
        {"1e400", std::nullopt},
        {"1e-400", 0.0},
        // The magnitude decides between overflow and underflow, however long the digits run.
        {"1" + std::string(200000, '0') + "e-1000000", 0.0},
        {"1" + std::string(200000, '0') + "e-100000", std::nullopt},
        {"0." + std::string(500, '0') + "1e300", 1e-201},
    };
    // The cut keeps the very long inputs out of the failure message.
    for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.in), c.out) << c.in.substr(0, 20);
    // An underflow keeps its sign; the table cannot show this because -0.0 equals 0.0.
    EXPECT_TRUE(std::signbit(*parse_decimal("-1e-400")));
}

TEST(Text, CaseFoldingAndByteTrimming) {
    EXPECT_TRUE(iequals("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(iequals("abc", "abcd"));
    // These are Ä and ä, which differ only in the second byte.
    EXPECT_FALSE(iequals("\xC3\x84", "\xC3\xA4"));  // only ASCII letters fold
    EXPECT_EQ(ascii_upper("sh600000äb"), "SH600000äB");
    EXPECT_EQ(trim_bytes(" \tvalue \r\n", " \t", " \t\r\n"), "value");
    EXPECT_EQ(trim_bytes("\r\nvalue", " \t", " \t\r\n"), "\r\nvalue");  // each end has its own set
    EXPECT_EQ(trim_bytes("  ", " ", " "), "");
}

}  // namespace
