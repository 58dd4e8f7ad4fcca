/*
 * Pins the exact bytes and messages of the text helpers around the network code: form encoding,
 * charset detection and decoding, UTF-8 repair and error reports, endpoint settings, and captured
 * diagnostic events. The tests share no state, and most compare a literal input with a literal
 * output. Many strings are written as hex bytes because the rules under test work on bytes, not
 * characters.
 */
#include <gtest/gtest.h>

#include "net/charset.hpp"
#include "net/endpoints.hpp"
#include "net/form_urlencoded.hpp"
#include "util/diag.hpp"
#include "util/text.hpp"

#include <map>
#include <optional>
#include <utility>

namespace {

using namespace tw::net;
using tw::util::sanitize_utf8;

// Letters, digits and the four marks *-._ pass through, a space becomes a plus, and any other byte
// becomes % with two upper-case hex digits. One Chinese character is three UTF-8 bytes and so
// gives three escapes.
TEST(FormEncoder, ByteRule) {
    EXPECT_EQ(form_urlencode("AZaz09*-._"), "AZaz09*-._");
    EXPECT_EQ(form_urlencode("a b"), "a+b");
    EXPECT_EQ(form_urlencode("f1,f2+~!'()/?=&"), "f1%2Cf2%2B%7E%21%27%28%29%2F%3F%3D%26");
    EXPECT_EQ(form_urlencode("中"), "%E4%B8%AD");
    // The explicit length keeps the NUL byte, at which a plain literal would end.
    EXPECT_EQ(form_urlencode(std::string("\x00\xff", 2)), "%00%FF");
    // Pairs keep their given order, and an empty value still writes its name and equals sign.
    EXPECT_EQ(form_urlencoded({{"secid", "1.600519"}, {"startDate", ""}, {"filter", "(SECUCODE=\"600519.SH\")"}}),
              "secid=1.600519&startDate=&filter=%28SECUCODE%3D%22600519.SH%22%29");
    // The joining mark depends on the URL: "?" starts a query, "&" extends one that is there, and
    // an empty list leaves the URL untouched.
    EXPECT_EQ(with_query("https://h/p", {{"a", "1"}}), "https://h/p?a=1");
    EXPECT_EQ(with_query("https://h/p?x=0", {{"a", "1"}}), "https://h/p?x=0&a=1");
    EXPECT_EQ(with_query("https://h/p", {}), "https://h/p");
}

// The header has to parse as a whole: a malformed one gives nullopt even where a charset could be
// picked out. Parameter names match in any case, while the value keeps its case and loses its
// quotes.
TEST(Charset, ContentTypeCharset) {
    struct Case {
        std::optional<std::string> header;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {"text/html", std::nullopt},
        {"text/html; charset=utf-8", "utf-8"},
        {"text/html;charset=GBK", "GBK"},
        {"text/html; foo=bar; CHARSET=\"big5\"", "big5"},
        {"text/html; charset=", std::nullopt},      // no value: not a media type
        {"texthtml; charset=utf-8", std::nullopt},  // no subtype
        {"text/html; charset=utf\xC3\xA9", std::nullopt},
        {"text/html; charset=\"utf-8", std::nullopt},  // unterminated quote
    };
    for (const auto& c : cases) {
        auto got = content_type_charset(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt);
        EXPECT_EQ(got, c.want) << c.header.value_or("<none>");
    }
}

// A byte order mark outranks the header's charset, and the charset outranks the default. GBK bytes
// decode correctly with no header or no charset in it, and an unknown label leaves UTF-8 text
// intact.
TEST(Charset, DecodingRules) {
    const std::string gbk = "\xD6\xD0\xCE\xC4";
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87";
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(decode_body(gbk, std::nullopt), utf8);
    EXPECT_EQ(decode_body(gbk, "text/plain"), utf8);
    EXPECT_EQ(decode_body(utf8, "text/plain; charset=utf-8"), utf8);
    EXPECT_EQ(decode_body(utf8, "text/plain; charset=nonsense"), utf8);
    // The label says gbk, but the UTF-8 mark decides, and the mark itself is not part of the
    // result.
    EXPECT_EQ(decode_body("\xEF\xBB\xBF" + utf8, "text/plain; charset=gbk"), utf8);
    // One character in UTF-16, big-endian here and little-endian on the next line; the mark tells
    // which.
    EXPECT_EQ(decode_body(std::string("\xFE\xFF\x4E\x2D", 4), "text/plain; charset=gbk"), "\xE4\xB8\xAD");
    EXPECT_EQ(decode_body(std::string("\xFF\xFE\x2D\x4E", 4), std::nullopt), "\xE4\xB8\xAD");
    // Undecodable bytes become U+FFFD and decoding goes on.
    EXPECT_EQ(decode_with_label("a\xD6 b", "gbk"), "a" + fffd + " b");  // a bad trail byte is read again
    EXPECT_EQ(decode_with_label("ab\xD6", "gbk"), "ab" + fffd);
    // The mark overrides the label here too. The unpaired unit D800 gives one U+FFFD, and the unit
    // 0041 after it is still read as A.
    EXPECT_EQ(decode_with_label(std::string("\xFF\xFE\x00\xD8\x41\x00", 6), "utf-8"), fffd + "A");  // lone surrogate
    EXPECT_EQ(decode_with_label(std::string("\xFF\xFE\x41", 3), "utf-8"), fffd);                    // odd byte
    EXPECT_EQ(decode_with_label("caf\xE9", "iso-8859-1"), "caf\xC3\xA9");
    EXPECT_EQ(decode_body("", std::nullopt), "");
}

// The number of replacements matters. A cut sequence that was valid so far, E4 B8, collapses into
// one U+FFFD. In C0 AF and ED A0 80 the second byte cannot continue the first, so each byte is
// replaced on its own.
TEST(Charset, SanitizeUtf8) {
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(sanitize_utf8("plain"), "plain");
    EXPECT_EQ(sanitize_utf8("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
    EXPECT_EQ(sanitize_utf8("\xE4\xB8"), fffd);                    // truncated
    EXPECT_EQ(sanitize_utf8("\xC0\xAF"), fffd + fffd);             // overlong
    EXPECT_EQ(sanitize_utf8("\xED\xA0\x80"), fffd + fffd + fffd);  // surrogate
    // The literal is split because a hex escape takes every hex digit that follows, and b is one.
    EXPECT_EQ(sanitize_utf8("a\xFF"
                            "b"),
              "a" + fffd + "b");
    EXPECT_EQ(sanitize_utf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

// The offset is that of the sequence's first byte, not of the byte that broke it: "a" followed by
// E4 B8 reports 1. "Truncated" is kept for input that ends inside a sequence still valid so far.
TEST(Charset, Utf8ErrorNamesTheFirstBadOffset) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", std::nullopt},
        {"ab\xE4\xB8\xAD\xF0\x9F\x98\x80", std::nullopt},
        {"ab\xFF", "invalid UTF-8 byte at offset 2"},
        {"\xC0\xAF", "invalid UTF-8 byte at offset 0"},         // overlong lead
        {"a\xE4\xB8", "truncated UTF-8 sequence at offset 1"},  // cut at the end
        {"a\xE4", "truncated UTF-8 sequence at offset 1"},
        {"a\xE4\xB8x", "invalid UTF-8 sequence at offset 1"},        // cut before more text
        {"\xED\xA0\x80", "invalid UTF-8 sequence at offset 0"},      // surrogate
        {"\xE0\x80\x80", "invalid UTF-8 sequence at offset 0"},      // overlong three bytes
        {"\xF4\x90\x80\x80", "invalid UTF-8 sequence at offset 0"},  // above U+10FFFF
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(tw::util::utf8_error(bytes), want) << bytes;
}

TEST(Endpoints, DefaultsAndOverrides) {
    const auto d = Endpoints::defaults();
    EXPECT_EQ(d.eastmoney_push, "https://push2.eastmoney.com");
    EXPECT_TRUE(d.tdx.ends_with(":7709"));
    EXPECT_TRUE(d.backend.ends_with("/api"));
    for (const auto& [name, value] : d.entries()) EXPECT_FALSE(value.empty()) << name;

    std::map<std::string, std::string> env = {{"TIDEWELL_ENDPOINT_EASTMONEY_PUSH", "http://127.0.0.1:9"},
                                              {"TIDEWELL_ENDPOINT_TDX", "127.0.0.1:7709"},
                                              {"TIDEWELL_ENDPOINT_UNKNOWN", "ignored"}};
    // Settings are looked up through a callback, so the test needs no real environment variables.
    // A null pointer means unset and keeps the default; the returned pointers stay valid because
    // env outlives the call.
    auto e = Endpoints::from([&](const std::string& name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(e.eastmoney_push, "http://127.0.0.1:9");
    EXPECT_EQ(e.tdx, "127.0.0.1:7709");
    EXPECT_EQ(e.sina_quote, d.sina_quote);
    const std::string listing = e.listing();
    EXPECT_TRUE(listing.starts_with("EASTMONEY_PUSH=http://127.0.0.1:9\n"));
    // The leading newline ties the match to the start of a line, so a longer name ending in TDX
    // cannot satisfy it.
    EXPECT_NE(listing.find("\nTDX=127.0.0.1:7709\n"), std::string::npos);
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), static_cast<long>(e.entries().size()));
}

TEST(Diagnostics, CaptureHookSeesEvents) {
    tw::diag::event(tw::diag::Level::Info, "test", "before capture");
    // Capturing starts with this object, so the event sent before it must not show up in the list.
    // While it lives, even Debug counts as enabled.
    tw::diag::Capture cap;
    EXPECT_TRUE(tw::diag::enabled(tw::diag::Level::Debug));
    tw::diag::event(tw::diag::Level::Warn, "market.quotes", "source failed", {{"source", "tencent"}, {"ms", "12"}});
    auto events = cap.events();
    // Stops the test here on a wrong count, since the lines below index the first event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, tw::diag::Level::Warn);
    EXPECT_EQ(events[0].target, "market.quotes");
    EXPECT_EQ(events[0].message, "source failed");
    EXPECT_EQ(events[0].fields, (std::vector<tw::diag::Field>{{"source", "tencent"}, {"ms", "12"}}));
}

}  // namespace
