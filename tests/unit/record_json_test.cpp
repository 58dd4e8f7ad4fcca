/*
 * Checks how a described struct becomes JSON text: member names turn into camelCase keys, the
 * record converts to a Json value, and dump_json writes the string that is compared in full. The
 * two records in namespace probe supply the member types. Their using-declaration of to_json lets
 * the conversion find the shared writer through argument-dependent lookup, for single records and
 * for vectors of them.
 */
#include "util/record_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "util/json_dump.hpp"

namespace probe {

struct Inner {
    std::string label;
    std::optional<double> share_ratio;

    bool operator==(const Inner&) const = default;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (label, share_ratio))

// Members in a different order than the description: the description decides the key order.
struct Outer {
    std::int64_t at_ms = 0;
    std::uint64_t rank = 0;
    double value = 0;
    bool is_stale = false;
    std::optional<bool> audited;
    std::optional<std::string> note;
    std::optional<Inner> inner;
    std::vector<Inner> items;
    std::vector<std::string> tags;
    std::nullptr_t always_null = nullptr;
};
// Adding a member to this list changes every expected text in WritesEachMemberByItsType,
// blank_tail included.
BOOST_DESCRIBE_STRUCT(Outer, (), (value, at_ms, rank, is_stale, audited, note, inner, items, tags, always_null))

using tw::util::to_json;

}  // namespace probe

namespace {

using tw::Json;
using tw::util::camel_case_key;
using tw::util::dump_json;

TEST(RecordJson, KeysAreCamelCaseMemberNames) {
    struct Case {
        const char* member;
        const char* key;
    };
    // Each underscore goes and the character after it is upper-cased; a digit stays as it is, so
    // "_per_10_shares" gives "Per10Shares".
    const Case cases[] = {
        {"ts", "ts"},
        {"change_percent", "changePercent"},
        {"cash_dividend_per_10_shares", "cashDividendPer10Shares"},
        {"pe_ttm", "peTtm"},
        {"iopv_as_of", "iopvAsOf"},
        {"is_stale", "isStale"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(camel_case_key(c.member), c.key) << c.member;
}

TEST(RecordJson, WritesEachMemberByItsType) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Covers isStale to the closing brace with those members at their defaults. A case that sets
    // one of them has to spell out its whole text instead.
    constexpr const char* blank_tail =
        R"("isStale":false,"audited":null,"note":null,"inner":null,"items":[],"tags":[],"alwaysNull":null})";
    struct Case {
        const char* name;
        probe::Outer record;
        std::string json;
    };
    // The initialisers follow the declaration order of Outer, not the key order.
    // 18446744073709551615 is 2^64 - 1, which neither a signed 64-bit integer nor a double can
    // hold exactly. An infinite share_ratio inside an optional comes out as null, just like an
    // empty one.
    const Case cases[] = {
        {"defaults", {}, std::string(R"({"value":0.0,"atMs":0,"rank":0,)") + blank_tail},
        {"integers stay integers, a double keeps its point",
         {.at_ms = -86400000, .rank = 18446744073709551615u, .value = 12},
         std::string(R"({"value":12.0,"atMs":-86400000,"rank":18446744073709551615,)") + blank_tail},
        {"NaN is null", {.value = nan}, std::string(R"({"value":null,"atMs":0,"rank":0,)") + blank_tail},
        {"minus infinity is null", {.value = -inf}, std::string(R"({"value":null,"atMs":0,"rank":0,)") + blank_tail},
        {"present optionals, nested records and lists",
         {.is_stale = true,
          .audited = false,
          .note = "",
          .inner = probe::Inner{"a", inf},
          .items = {{"b", 0.5}, {"c", std::nullopt}},
          .tags = {"x", "y"}},
         R"({"value":0.0,"atMs":0,"rank":0,"isStale":true,"audited":false,"note":"",)"
         R"("inner":{"label":"a","shareRatio":null},"items":[{"label":"b","shareRatio":0.5},)"
         R"({"label":"c","shareRatio":null}],"tags":["x","y"],"alwaysNull":null})"},
    };
    for (const auto& c : cases) {
        const Json j = c.record;
        EXPECT_EQ(dump_json(j), c.json) << c.name;
    }
}

TEST(RecordJson, ListsOfRecordsUseTheSameWriter) {
    const std::vector<probe::Inner> list{{"a", 1}, {"b", std::nullopt}};
    EXPECT_EQ(dump_json(Json(list)), R"([{"label":"a","shareRatio":1.0},{"label":"b","shareRatio":null}])");
}

}  // namespace
