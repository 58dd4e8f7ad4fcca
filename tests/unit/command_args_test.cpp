/*
 * Checks how command arguments are read from a payload of JSON or raw bytes, down to the exact
 * error text. The first test runs a table of cases through Args, where each key is read as
 * required or optional by the reader its case names, and errors carry the key and the command. The
 * second calls the record readers directly, so its errors are the bare reader messages without
 * that prefix. Those readers take a record either as an object by key or as an array by position.
 */
#include <gtest/gtest.h>

#include "auth/auth_request_args.hpp"
#include "commands/args.hpp"
#include "market/search/search_command.hpp"
#include "notify/pending_navigation.hpp"
#include "shell/invoke.hpp"
#include "util/json_reader.hpp"

namespace tw::commands {
namespace {

using auth::read_auth_request_args;
using market::read_search_args;
using notify::read_alert_navigation;
using shell::Bytes;
using shell::Payload;

// One row of the table: the payload, the key to read from it and how to read it. The payload can
// also be bytes, which have no keys at all.
struct ArgCase {
    const char* what;
    Payload payload;
    bool optional;
    std::string key;
    std::string kind;            // string, bool, number, u64
    std::string expected_error;  // empty: accepted
};

// The readers return different value types, so done reduces each result to "ok" or its error text.
// The table therefore checks acceptance and messages, not the values read.
std::expected<std::string, std::string> read_as(const Args& a, const ArgCase& c) {
    auto done = [](auto r) -> std::expected<std::string, std::string> {
        if (!r) return std::unexpected(r.error());
        return std::string("ok");
    };
    if (c.kind == "string")
        return c.optional ? done(a.optional(c.key, util::read_string)) : done(a.required(c.key, util::read_string));
    if (c.kind == "bool")
        return c.optional ? done(a.optional(c.key, util::read_bool)) : done(a.required(c.key, util::read_bool));
    if (c.kind == "number")
        return c.optional ? done(a.optional(c.key, util::read_number)) : done(a.required(c.key, util::read_number));
    // Any kind not matched above ends up here, so a misspelt kind would be tested as u64.
    return c.optional ? done(a.optional(c.key, util::read_u64)) : done(a.required(c.key, util::read_u64));
}

TEST(CommandArgs, ExtractionRules) {
    // Null counts as absent for an optional key but is a type error for a required one. A bytes
    // payload fails even for an optional key and even when empty. For u64 the written form
    // matters: 1e1 is parsed as floating point 10.0 and refused, though its value is whole.
    const std::vector<ArgCase> cases = {
        {"absent required", Json{{"code", "600519"}}, false, "period", "string",
         "invalid args `period` for command `cmd`: command cmd missing required key period"},
        {"absent optional", Json::object(), true, "source", "string", ""},
        {"null optional", Json{{"source", nullptr}}, true, "source", "string", ""},
        {"null required", Json{{"code", nullptr}}, false, "code", "string",
         "invalid args `code` for command `cmd`: invalid type: null, expected a string"},
        {"number for string", Json{{"code", 600519}}, false, "code", "string",
         "invalid args `code` for command `cmd`: invalid type: integer `600519`, expected a string"},
        {"integer is a number", Json{{"alpha", 1}}, false, "alpha", "number", ""},
        {"string is no number", Json{{"alpha", "1"}}, false, "alpha", "number",
         "invalid args `alpha` for command `cmd`: invalid type: string \"1\", expected f64"},
        {"number is no boolean", Json{{"enabled", 1}}, false, "enabled", "bool",
         "invalid args `enabled` for command `cmd`: invalid type: integer `1`, expected a boolean"},
        {"zero is non-negative", Json{{"periods", 0}}, true, "periods", "u64", ""},
        {"fraction refused", Json::parse(R"({"periods":2.5})"), true, "periods", "u64",
         "invalid args `periods` for command `cmd`: invalid type: floating point `2.5`, expected u64"},
        {"exponent refused", Json::parse(R"({"periods":1e1})"), true, "periods", "u64",
         "invalid args `periods` for command `cmd`: invalid type: floating point `10.0`, expected u64"},
        {"negative refused", Json{{"periods", -1}}, true, "periods", "u64",
         "invalid args `periods` for command `cmd`: invalid value: integer `-1`, expected u64"},
        {"bytes payload, required", Bytes{1, 2, 3}, false, "code", "string",
         "invalid args `code` for command `cmd`: command cmd expected a value for key code but the IPC call used a "
         "bytes payload"},
        {"bytes payload, optional", Bytes{}, true, "source", "string",
         "invalid args `source` for command `cmd`: command cmd expected a value for key source but the IPC call used "
         "a bytes payload"},
        {"snake case key is unknown", Json{{"start_date", "2024-01-01"}}, false, "startDate", "string",
         "invalid args `startDate` for command `cmd`: command cmd missing required key startDate"},
    };
    for (const auto& c : cases) {
        // get_if gives a null pointer when the payload holds bytes, and that is how Args learns
        // there are no keys to look up.
        Args a(std::get_if<Json>(&c.payload), "cmd");
        auto r = read_as(a, c);
        if (c.expected_error.empty()) {
            EXPECT_TRUE(r.has_value()) << c.what << ": " << (r ? "" : r.error());
        } else {
            // Must stop the test here, since error() may not be called on a result that holds a
            // value. The cases after a wrongly accepted one are then not run.
            ASSERT_FALSE(r.has_value()) << c.what;
            EXPECT_EQ(r.error(), c.expected_error) << c.what;
        }
    }
}

TEST(CommandArgs, RecordsAsObjectsOrArrays) {
    // The unknown key is ignored, the absent method stays empty and the absent body reads as JSON
    // null.
    auto obj = read_auth_request_args(Json{{"path", "/auth/me"}, {"unknown", {1, 2}}});
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->path, "/auth/me");
    EXPECT_FALSE(obj->method);
    EXPECT_TRUE(obj->body.is_null());

    // By position the fields are path, method, body and access token.
    auto arr = read_auth_request_args(Json::parse(R"(["/watchlist","PUT",{"a":1},"tok"])"));
    ASSERT_TRUE(arr);
    EXPECT_EQ(*arr->method, "PUT");
    EXPECT_EQ(arr->body, Json({{"a", 1}}));
    EXPECT_EQ(*arr->access_token, "tok");

    EXPECT_EQ(read_auth_request_args(Json{{"method", "GET"}}).error(), "missing field `path`");
    // The array form needs all four elements: two are refused, although an object may leave the
    // method out.
    EXPECT_EQ(read_auth_request_args(Json::parse(R"(["/a","GET"])")).error(),
              "invalid length 2, expected struct AuthRequestArgs with 4 elements");
    EXPECT_EQ(read_auth_request_args(Json("x")).error(), "invalid type: string \"x\", expected struct AuthRequestArgs");

    // The null in sixth place leaves the change percent empty, and the price is taken from fifth
    // place.
    auto nav = read_alert_navigation(Json::parse(R"(["u1","600519","茅台","sh",1700.5,null,"2024-03-15T09:30:00Z"])"));
    ASSERT_TRUE(nav);
    EXPECT_FALSE(nav->change_percent);
    EXPECT_DOUBLE_EQ(nav->price, 1700.5);
    // Both price and changePercent are absent, and price is the one named.
    EXPECT_EQ(read_alert_navigation(
                  Json{{"ownerUserId", "u"}, {"code", "1"}, {"name", "n"}, {"market", "sh"}, {"triggeredAt", "t"}})
                  .error(),
              "missing field `price`");

    auto search = read_search_args(Json::parse(R"({"q":"mt","limit":0,"markets":["sh"],"traceId":null})"));
    ASSERT_TRUE(search);
    // A limit of 0 is kept as a given value, distinct from no limit.
    EXPECT_EQ(*search->limit, 0u);
    EXPECT_FALSE(search->trace_id);
    // One above the largest u32, 4294967295: it must be refused, not wrapped to 0.
    EXPECT_EQ(read_search_args(Json::parse(R"({"q":"mt","limit":4294967296})")).error(),
              "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(read_search_args(Json::parse(R"({"q":"mt","limit":"5"})")).error(),
              "invalid type: string \"5\", expected u32");
    // A single bad element fails the whole list instead of being skipped.
    EXPECT_EQ(read_search_args(Json::parse(R"({"q":"mt","markets":["sh",null]})")).error(),
              "invalid type: null, expected a string");
}

}  // namespace
}  // namespace tw::commands
