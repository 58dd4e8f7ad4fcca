/*
 * Pins down three rules for stock news with fixed inputs: strict date parsing, turning one raw
 * JSON element into a news item or nothing, and ordering items by distance from a chosen moment
 * before repeated ids are removed. Times are milliseconds since the Unix epoch, with days starting
 * at Beijing midnight. Sorting has to come before de-duplication, because the latter keeps
 * whichever copy of an id it meets first.
 */
#include "market/news/stock_news.hpp"

#include <gtest/gtest.h>

#include "fakes/search_fakes.hpp"
#include "util/json_dump.hpp"

namespace {

using tw::Json;
using namespace tw::market;

constexpr std::int64_t kDay = 86'400'000;
// 2024-01-01 00:00 Beijing time.
constexpr std::int64_t kJan1 = 1'704'038'400'000;

TEST(NewsRules, ParseNewsDate) {
    EXPECT_EQ(parse_news_date("2024-01-01"), kJan1);
    // January gives 31 days and 28 more reach the 29th, hence 59. The date exists because 2024 is
    // a leap year, while 2023-02-29 below is refused.
    EXPECT_EQ(parse_news_date("2024-02-29"), kJan1 + 59 * kDay);
    for (const char* bad : {" 2024-01-05", "2024-01-05 ", "2024-1-05", "2024/01/05", "2024-02-30", "2024-13-01",
                            "2023-02-29", "2024-04-31", "20240105", "2024-01-0a", "２０２４-01-05", ""}) {
        auto r = parse_news_date(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error(), std::string("无效的资讯日期: ") + bad);
    }
}

TEST(NewsRules, ElementRules) {
    const std::int64_t start = kJan1;
    // This is the midnight that opens January 31, yet 23:59:59 on that day is kept below, so the
    // range takes in the whole end day.
    const std::int64_t end = kJan1 + 30 * kDay;  // 2024-01-31
    auto el = [](const char* json) { return Json::parse(json); };

    // Text is trimmed, title_ch wins over title, and the category comes from the first column. The
    // 15th is 14 days after kJan1: 1704038400000 + 14 * 86400000 = 1705248000000.
    auto ok = news_item_from_element(
        el(R"({"art_code":" AN1 ","title_ch":" 年度报告 ","title":"x","notice_date":"2024-01-15 00:00:00",)"
           R"("columns":[{"column_name":" 定期报告 "},{"column_name":"other"}]})"),
        start, end);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(
        tw::util::dump_json(Json(*ok)),
        R"({"id":"AN1","title":"年度报告","publishedAt":1705248000000,"source":"东方财富公告","category":"定期报告"})");

    struct Case {
        const char* what;
        const char* json;
        bool kept;
        const char* title;
        const char* category;
    };
    // A null title_ch falls back to title, but a blank one drops the element even though title is
    // filled. Missing or misshapen columns just leave the category empty, and a bad first
    // column_name is not replaced by the second.
    const Case cases[] = {
        {"title_ch null takes title", R"({"art_code":"a","title_ch":null,"title":" T ","notice_date":"2024-01-02"})",
         true, "T", ""},
        {"title_ch empty drops", R"({"art_code":"a","title_ch":"  ","title":"T","notice_date":"2024-01-02"})", false},
        {"no title", R"({"art_code":"a","notice_date":"2024-01-02"})", false},
        {"art_code number", R"({"art_code":5,"title":"T","notice_date":"2024-01-02"})", false},
        {"art_code blank", R"({"art_code":"  ","title":"T","notice_date":"2024-01-02"})", false},
        {"T-joined date", R"({"art_code":"a","title":"T","notice_date":"2024-01-02T10:00:00"})", false},
        {"date number", R"({"art_code":"a","title":"T","notice_date":20240102})", false},
        {"last ms of end day", R"({"art_code":"a","title":"T","notice_date":"2024-01-31 23:59:59"})", true, "T", ""},
        {"day after end", R"({"art_code":"a","title":"T","notice_date":"2024-02-01 00:00:00"})", false},
        {"start midnight", R"({"art_code":"a","title":"T","notice_date":"2024-01-01 00:00:00"})", true, "T", ""},
        {"before start", R"({"art_code":"a","title":"T","notice_date":"2023-12-31 23:59:59"})", false},
        {"columns missing", R"({"art_code":"a","title":"T","notice_date":"2024-01-02"})", true, "T", ""},
        {"columns empty", R"({"art_code":"a","title":"T","notice_date":"2024-01-02","columns":[]})", true, "T", ""},
        {"columns object", R"({"art_code":"a","title":"T","notice_date":"2024-01-02","columns":{"column_name":"c"}})",
         true, "T", ""},
        {"column_name number",
         R"({"art_code":"a","title":"T","notice_date":"2024-01-02","columns":[{"column_name":3},{"column_name":"c"}]})",
         true, "T", ""},
        {"not an object", R"(["a","T","2024-01-02"])", false},
    };
    for (const Case& c : cases) {
        auto item = news_item_from_element(el(c.json), start, end);
        ASSERT_EQ(item.has_value(), c.kept) << c.what;
        // Dropped cases leave the expected title and category as null pointers, so the comparisons
        // below must not be reached for them.
        if (!item) continue;
        EXPECT_EQ(item->title, c.title) << c.what;
        EXPECT_EQ(item->category, c.category) << c.what;
    }
}

TEST(NewsRules, SortIsStableByDistanceAndDedupeKeepsTheNearest) {
    const std::int64_t mid = kJan1 + 15 * kDay;
    std::vector<NewsItem> items = {
        {"far", "t", mid + 10 * kDay, "s", ""}, {"after", "t", mid + kDay, "s", ""},
        {"dup", "t", mid + 5 * kDay, "s", ""},  {"before", "t", mid - kDay, "s", ""},
        {"dup", "t", mid - 2 * kDay, "s", ""},  {"exact", "t", mid, "s", ""},
        {"tie", "t", mid + 2 * kDay, "s", ""},
    };
    sort_news_by_distance(items, mid);
    std::vector<std::string> ids;
    for (const auto& n : items) ids.push_back(n.id);
    // The distances in days are 0, 1, 1, 2, 2, 5, 10. Equal distances keep their input order, so
    // "after" precedes "before" and the later "dup" precedes "tie".
    EXPECT_EQ(ids, (std::vector<std::string>{"exact", "after", "before", "dup", "tie", "dup", "far"}));
    dedupe_news_items(items);
    ids.clear();
    for (const auto& n : items) ids.push_back(n.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"exact", "after", "before", "dup", "tie", "far"}));
    EXPECT_EQ(items[3].published_at, mid - 2 * kDay);  // the nearer of the two
}

}  // namespace
