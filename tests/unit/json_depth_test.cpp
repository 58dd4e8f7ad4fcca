#include "util/json_depth.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "util/diag.hpp"
#include "util/json_build.hpp"
#include "util/json_dump.hpp"

namespace {

using namespace tw::util;
using tw::Json;

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
    struct Case {
        std::string text;
        bool too_deep;
    };
    const Case cases[] = {
        {nested(512), false},
        {nested(513), true},
        {std::string(513, '['), true},  // unbalanced text is judged too
        {"[\"" + std::string(600, '[') + "\"]", false},
        {"[\"\\\"" + std::string(600, '{') + "\"]", false},  // an escaped quote does not end the string
        {"{\"a\":" + nested(511) + ",\"b\":" + nested(511) + "}", false},
        {"", false},
        {"\"unterminated [[[", false},
    };
    for (const auto& c : cases) EXPECT_EQ(json_too_deep(c.text), c.too_deep) << c.text.substr(0, 40);
}

TEST(JsonDepth, NamesTheKeysDownToTheExcess) {
    const std::string text = R"({"v":1,"args":{"path":"/x","bo\"dy":)" + nested(600) + "}}";
    auto excess = find_json_depth_excess(text);
    ASSERT_TRUE(excess);
    EXPECT_EQ(excess->keys, (std::vector<std::string>{"args", "bo\"dy"}));
    auto in_array = find_json_depth_excess("[{\"k\":" + nested(600) + "}]");
    ASSERT_TRUE(in_array);
    EXPECT_EQ(in_array->keys, std::vector<std::string>{"k"});
    EXPECT_EQ(json_depth_reason(), "nested deeper than 512 levels");
}

// Writing walks an explicit stack: a value far deeper than the call stack allows is written whole.
TEST(JsonDump, DeepValuesAreWrittenWithoutRecursion) {
    Json v = 1;
    for (int i = 0; i < 200'000; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(v));
        v = std::move(outer);
    }
    const std::string text = dump_json(v);
    EXPECT_EQ(text.size(), 400'001u);
    EXPECT_EQ(text.substr(199'998, 5), "[[1]]");
    // Ordinary values keep their form: key order, shortest doubles, null for non-finite numbers.
    Json doc = Json::parse(R"({"b":[1,{"x":0.1,"a":[]}],"a":{},"s":"\u00e9\n"})");
    doc["n"] = std::nan("");
    EXPECT_EQ(dump_json(doc), R"({"b":[1,{"x":0.1,"a":[]}],"a":{},"s":"é\n","n":null})");
    EXPECT_EQ(dump_json(Json::array()), "[]");
    EXPECT_EQ(dump_json(Json("x")), "\"x\"");
}

// The object-at-once builder gives exactly what the DOM parser gives, failures included.
TEST(JsonBuild, SameValueAsTheDomParser) {
    const std::string cases[] = {
        R"({"b":1,"a":[1,{"y":null,"x":[true,false]}],"c":"\u00e9"})",
        R"({"k":1,"j":2,"k":3})",  // a repeated key keeps its place and takes the last value
        "\xEF\xBB\xBF[1,2.5,-3,18446744073709551615,1e400]",
        "  \"text\" ",
        "[]",
        "{}",
    };
    for (const auto& text : cases) {
        const Json want = Json::parse(text, nullptr, false);
        const Json got = parse_json_text(text);
        EXPECT_EQ(got.dump(), want.dump()) << text;
        EXPECT_EQ(got.is_number_unsigned(), want.is_number_unsigned()) << text;
    }
    for (const char* bad : {"", "[1,", "{\"a\":}", "[1] 2", "nul", "{\"a\" 1}"}) {
        EXPECT_TRUE(parse_json_text(bad).is_discarded()) << bad;
    }
    // A long list under an early key with later keys beside it: read without copying the list.
    std::string big = R"({"assets":[)";
    for (int i = 0; i < 100'000; ++i)
        big += (i ? ",{\"m\":\"sh\",\"s\":\"" : "{\"m\":\"sh\",\"s\":\"") + std::to_string(i) + "\"}";
    big += R"(],"source":"tencent"})";
    const Json list = parse_json_text(big);
    ASSERT_TRUE(list.is_object());
    EXPECT_EQ(list["assets"].size(), 100'000u);
    EXPECT_EQ(list["assets"][99'999]["s"], "99999");
    EXPECT_EQ(list.begin().key(), "assets");
}

TEST(DiagEscape, ControlBytesNeverReachALineRaw) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain 文字 \\n", "plain 文字 \\n"},
        {"a\nb\r\tc", "a\\nb\\r\\tc"},
        {std::string("\x00\x1b\x7f", 3), "\\x00\\x1b\\x7f"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(tw::diag::escape_log_text(in), out);
}

}  // namespace
