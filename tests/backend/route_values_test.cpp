// The shared readers of request text: ids, paging marks, China days and times, and id lists.
#include <gtest/gtest.h>

#include "backend/core/route_values.hpp"

namespace tw::test {
namespace {

using namespace tw::backend;

TEST(RouteValues, IdsAndPageMarks) {
    EXPECT_EQ(parse_id("1"), 1);
    EXPECT_EQ(parse_id("9007199254740991"), 9007199254740991LL);
    for (const char* no : {"", "0", "01", "-1", "+1", "1.0", "1 ", "9007199254740992", "99999999999999999999", "1'--"})
        EXPECT_FALSE(parse_id(no).has_value()) << no;

    auto m = parse_page_mark("1797386400000_42");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->created_ms, 1797386400000);
    EXPECT_EQ(m->id, 42);
    EXPECT_EQ(page_mark_text(m->created_ms, m->id), "1797386400000_42");
    EXPECT_TRUE(parse_page_mark("0_1").has_value());
    for (const char* no : {"", "_", "_1", "1_", "1_0", "-5_1", "1_2_3", "x_1", "1_x", "12345678901234567_1"})
        EXPECT_FALSE(parse_page_mark(no).has_value()) << no;
}

TEST(RouteValues, ChinaDaysAndTimes) {
    EXPECT_EQ(iso_time(1797386400123), "2026-12-16T02:00:00.123Z");
    // 2026-12-16 00:00 China time is 2026-12-15 16:00 UTC.
    EXPECT_EQ(china_day_start("2026-12-16"), 1797350400000LL);
    EXPECT_EQ(china_day(*china_day_start("2026-12-16")), "2026-12-16");
    EXPECT_EQ(china_day(*china_day_start("2026-12-16") - 1), "2026-12-15");
    EXPECT_EQ(china_day(1797379200000LL - 1), "2026-12-16");  // 23:59:59.999 UTC on the 15th is 07:59 on the 16th
    for (const char* no : {"", "2026-2-16", "2026-02-30", "2026-13-01", "2026/12/16", "20261216", "2026-12-16 "})
        EXPECT_FALSE(china_day_start(no).has_value()) << no;
}

TEST(RouteValues, IdLists) {
    const Json list = Json::parse(R"([3, "4", 3, 9007199254740991])");
    auto ids = read_ids(&list, 10);
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(*ids, (std::vector<long long>{3, 4, 9007199254740991LL}));
    for (const char* no : {R"(5)", R"([0])", R"([-1])", R"([1.5])", R"(["x"])", R"([true])", R"([null])",
                           R"([9007199254740992])", R"([1,2,3,4,5,6,7,8,9,10,11])"}) {
        const Json v = Json::parse(no);
        EXPECT_FALSE(read_ids(&v, 10).has_value()) << no;
    }
    EXPECT_FALSE(read_ids(nullptr, 10).has_value());
}

}  // namespace
}  // namespace tw::test
