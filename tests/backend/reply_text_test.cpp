// The reply writer (dump_json with its direct text writer) gives the bytes of dump_json with the library writer for
// every kind of value, bad UTF-8 and deep nesting included.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "backend/http/reply_text.hpp"
#include "util/json_dump.hpp"

namespace tw::test {
namespace {

TEST(ReplyText, SameBytesAsTheProgramsWriter) {
    const std::vector<std::string> texts{
        "", "plain", "标题 12 正文", "quote \" and \\ slash /", "\b\f\n\r\t", std::string("\x00\x01\x1f\x7f", 4),
        "emoji \xF0\x9F\x98\x80", "\xEF\xBF\xBE noncharacter",
        // Bad UTF-8: a lone continuation, a cut sequence (inside and at the end), overlong forms, a surrogate, past
        // U+10FFFF, a bad byte followed by a good one.
        "a\x80z", "\xE4\xB8z", "end \xE4\xB8", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5",
        "\xC3(", "\xE4\xB8\xAD\xFF\xE4\xB8\xAD"};
    std::vector<Json> values{nullptr,
                             true,
                             false,
                             0,
                             -1,
                             42,
                             std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::uint64_t>::max(),
                             0.1,
                             1e21,
                             -0.0,
                             2912.785582255083,
                             1e-7,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             Json::array(),
                             Json::object()};
    for (const auto& t : texts) values.emplace_back(t);
    Json object = Json::object();
    Json array = Json::array();
    for (std::size_t i = 0; i < values.size(); ++i) {
        object[i < texts.size() ? texts[i] : "k" + std::to_string(i)] = values[i];
        array.push_back(values[i]);
    }
    values.push_back(object);
    values.push_back(Json{{"messages", Json::array({object, object})}, {"next", nullptr}, {"has_more", array}});
    Json deep = Json::array();
    for (int i = 0; i < 2000; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(deep));
        outer.push_back(i);
        deep = std::move(outer);
    }
    values.push_back(deep);
    for (const auto& v : values) EXPECT_EQ(backend::reply_text(v), util::dump_json(v)) << util::dump_json(v);
}

}  // namespace
}  // namespace tw::test
