// Value readers and rounding shared by the financial-report parsers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "market/financials/report_values.hpp"

namespace tw::market::financials {
namespace {

// Checks the report value readers by pairing JSON or text inputs with the exact result expected,
// where nullopt stands for an input that yields no value. The two table tests run one reader over
// many inputs, and the later tests call their helpers directly. No state is shared and the tests
// may run in any order. The Sina lookups agree with the first table on how texts read: "1,000"
// gives 1000, "12%" gives 12 and "N/A" gives nothing.
TEST(FinancialsValues, JsonNumberReadsNumbersAndNumericTexts) {
    struct Case {
        Json input;
        std::optional<double> expected;
    };
    // Percent signs at the end are dropped without scaling, so "12.5%" is 12.5 and not 0.125,
    // while a leading one makes the text unreadable. Commas are dropped too, which leaves nothing
    // of ",". The two range ends differ: "1e-400" underflows to 0.0, but "1e400" overflows and has
    // no value. Booleans are not taken as 0 or 1.
    const Case cases[] = {
        {Json(12.5), 12.5},
        {Json(-3), -3.0},
        {Json(18446744073709551615ull), 18446744073709551615.0},
        {Json("12.5%"), 12.5},
        {Json(" 1,234.5 "), 1234.5},
        {Json("\u3000 7 \u3000"), 7.0},
        {Json("12%%"), 12.0},
        {Json("1.2e3"), 1200.0},
        {Json("+.5"), 0.5},
        {Json("5."), 5.0},
        {Json("-0.25E-2"), -0.0025},
        {Json("1e-400"), 0.0},
        {Json("--"), std::nullopt},
        {Json("NuLl"), std::nullopt},
        {Json(""), std::nullopt},
        {Json(","), std::nullopt},
        {Json("N/A"), std::nullopt},
        {Json("1 2"), std::nullopt},
        {Json("."), std::nullopt},
        {Json("1e"), std::nullopt},
        {Json("inf"), std::nullopt},
        {Json("nan"), std::nullopt},
        {Json("1e400"), std::nullopt},
        {Json("0x10"), std::nullopt},
        {Json("%12"), std::nullopt},
        {Json(true), std::nullopt},
        {Json(nullptr), std::nullopt},
        {Json::array({1}), std::nullopt},
        {Json::object(), std::nullopt},
    };
    for (const Case& c : cases) {
        // The optionals are compared whole, so a reader that gave 0.0 for a missing value would
        // fail here.
        EXPECT_EQ(json_number(c.input), c.expected) << c.input.dump();
    }
}

TEST(FinancialsValues, NormalizeReportDate) {
    struct Case {
        const char* input;
        std::optional<std::string> expected;
    };
    // A text with dashes in the right places gives its first ten bytes; otherwise the first eight
    // digits are collected and dashed. "2023年12月31日" thus becomes 20231231 and then 2023-12-31,
    // while "2023-3-31" is too short for the dashed form and has only seven digits.
    const Case cases[] = {
        {"2023-12-31", "2023-12-31"},
        {"2023-12-31 00:00:00", "2023-12-31"},
        {" 2024-03-30 ", "2024-03-30"},
        {"20231231", "2023-12-31"},
        {"2023年12月31日", "2023-12-31"},
        {"2023123199", "2023-12-31"},
        {"abcd-efghij", "abcd-efghi"},  // the dashed form is taken as it is
        {"2023-3-31", std::nullopt},
        {"最新", std::nullopt},
        {"", std::nullopt},
        {"2023-12-3\xe4\xb8\xad", std::nullopt},  // ten bytes would cut a character
        {"２０２３１２３１", std::nullopt},       // full-width digits are no digits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_report_date(c.input), c.expected) << c.input;
    }
}

TEST(FinancialsValues, ReportNameFromDate) {
    // The name hangs on the exact month and day of a quarter end, so 12-30 gets the general name
    // although it lies one day before the annual date.
    EXPECT_EQ(report_name_from_date("2024-03-31"), "一季报");
    EXPECT_EQ(report_name_from_date("2024-06-30"), "中报");
    EXPECT_EQ(report_name_from_date("2024-09-30"), "三季报");
    EXPECT_EQ(report_name_from_date("2024-12-31"), "年报");
    EXPECT_EQ(report_name_from_date("2024-12-30"), "定期报告");
    EXPECT_EQ(report_name_from_date("2024-12-3"), "定期报告");
    // The literal is split because a hex escape takes in every hex digit after it: unsplit,
    // "\xad12" would be read as one escape.
    EXPECT_EQ(report_name_from_date("2024\xe4\xb8\xad"
                                    "12-31"),
              "定期报告");  // bytes 5..9 cut a character
}

TEST(FinancialsValues, LooseBoolStringAndDigits) {
    EXPECT_EQ(json_loose_bool(Json(true)), true);
    // Of the numbers only the integers 0 and 1 count; 1.0 is a floating-point value and is
    // refused.
    EXPECT_EQ(json_loose_bool(Json(0)), false);
    EXPECT_EQ(json_loose_bool(Json(1)), true);
    EXPECT_EQ(json_loose_bool(Json(-1)), std::nullopt);
    EXPECT_EQ(json_loose_bool(Json(2)), std::nullopt);
    EXPECT_EQ(json_loose_bool(Json(1.0)), std::nullopt);
    EXPECT_EQ(json_loose_bool(Json("是")), true);
    EXPECT_EQ(json_loose_bool(Json("否")), false);
    // Texts are trimmed and compared without regard to case.
    EXPECT_EQ(json_loose_bool(Json("  YES ")), true);
    EXPECT_EQ(json_loose_bool(Json("N")), false);
    EXPECT_EQ(json_loose_bool(Json("maybe")), std::nullopt);
    EXPECT_EQ(json_loose_bool(Json("")), std::nullopt);
    EXPECT_EQ(json_loose_bool(Json(nullptr)), std::nullopt);

    EXPECT_EQ(json_string(Json(" 贵州茅台\u3000")), "贵州茅台");
    // A text of blanks alone counts as missing, not as an empty string.
    EXPECT_EQ(json_string(Json("   ")), std::nullopt);
    EXPECT_EQ(json_string(Json(5)), std::nullopt);

    // The second argument caps the digits kept: three are present and the cap of 2 leaves "12".
    // Finding fewer than the cap is no failure, as the next line shows.
    EXPECT_EQ(digits_only("a1b2c3", 2), "12");
    EXPECT_EQ(digits_only("x", 8), "");
}

TEST(FinancialsValues, EastmoneySuccessCheck) {
    // The check returns the error itself, so an empty result means the reply may be used.
    const auto failed = check_eastmoney_success(Json::parse(R"({"success":false,"message":" 参数错误 "})"), "分红");
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, MarketError::source_unavailable("东财分红失败: 参数错误"));
    // A missing, blank or non-text message falls back to the same fixed wording.
    EXPECT_EQ(check_eastmoney_success(Json::parse(R"({"success":false})"), "历史估值"),
              MarketError::source_unavailable("东财历史估值失败: 未知错误"));
    EXPECT_EQ(check_eastmoney_success(Json::parse(R"({"success":false,"message":"  "})"), "分红"),
              MarketError::source_unavailable("东财分红失败: 未知错误"));
    EXPECT_EQ(check_eastmoney_success(Json::parse(R"({"success":false,"message":7})"), "分红"),
              MarketError::source_unavailable("东财分红失败: 未知错误"));
    // Only a JSON boolean false in an object is a failure; the text "false", a missing field and
    // an array all pass.
    EXPECT_FALSE(check_eastmoney_success(Json::parse(R"({"success":"false"})"), "分红"));
    EXPECT_FALSE(check_eastmoney_success(Json::parse(R"({"success":true})"), "分红"));
    EXPECT_FALSE(check_eastmoney_success(Json::parse(R"({})"), "分红"));
    EXPECT_FALSE(check_eastmoney_success(Json::parse(R"([false])"), "分红"));
}

TEST(FinancialsValues, SinaItemLookups) {
    const Json items = Json::parse(R"([
        {"item_field":"ACCORECE","item_value":"--"},
        {"item_field":"NOTESACCORECE","item_value":"1,000"},
        {"item_field":"curfds","item_value":5},
        {"item_field":"INVE","item_value":"N/A"},
        {"item_field":"INVE","item_value":"12%"},
        {"item_field":"TOTASSET","item_value":7,"item_tongbi":0.5},
        {"item_field":"TOTLIAB","item_tongbi":-0.0000004},
        {"item_field":"GOODWILL","item_tongbi":"0.123456789"},
        "not an item",
        {"item_field":5,"item_value":1}
    ])");
    // ACCORECE exists but holds "--", so the search goes on to the next name.
    EXPECT_EQ(sina_item_value(items, {"ACCORECE", "NOTESACCORECE"}), 1000.0);
    EXPECT_EQ(sina_item_value(items, {"NOTESACCORECE", "ACCORECE"}), 1000.0);
    // Field names are matched with case: the item is "curfds".
    EXPECT_EQ(sina_item_value(items, {"CURFDS"}), std::nullopt);
    EXPECT_EQ(sina_item_value(items, {"INVE"}), 12.0);  // the second INVE item is the first usable one
    // The order of the names decides, not that of the items, since INVE stands earlier in the
    // array.
    EXPECT_EQ(sina_item_value(items, {"TOTASSET", "INVE"}), 7.0);
    EXPECT_EQ(sina_item_value(items, {"MISSING"}), std::nullopt);
    EXPECT_EQ(sina_item_value(Json::object(), {"TOTASSET"}), std::nullopt);

    // The stored ratio is turned into a percentage and rounded to six decimals: 0.123456789
    // becomes 12.3456789 and then 12.345679.
    EXPECT_EQ(sina_item_yoy(items, {"TOTASSET"}), 50.0);
    EXPECT_EQ(sina_item_yoy(items, {"TOTLIAB"}), -0.00004);
    EXPECT_EQ(sina_item_yoy(items, {"GOODWILL"}), 12.345679);
    EXPECT_EQ(sina_item_yoy(items, {"ACCORECE"}), std::nullopt);

    const Json both =
        Json::parse(R"([{"item_field":"ACCORECE","item_value":3},{"item_field":"NOTESACCORECE","item_value":4}])");
    EXPECT_EQ(sina_item_value(both, {"ACCORECE", "NOTESACCORECE"}), 3.0);
}

TEST(FinancialsValues, RoundingHalvesAwayFromZero) {
    // 0.125 is exact in binary and so a true tie; rounding to even would give 0.12.
    EXPECT_EQ(round2(0.125), 0.13);
    EXPECT_EQ(round2(-0.125), -0.13);
    EXPECT_EQ(round6(0.0000025), 0.000003);
    EXPECT_EQ(round6(-0.0000025), -0.000003);
    EXPECT_EQ(round6(0.1234565), 0.123457);
    EXPECT_EQ(round4(1.23456), 1.2346);

    // The bound itself is excluded on both sides, and the next double above it is the smallest
    // positive value that passes. NaN must fail as well, though it compares false with everything.
    EXPECT_FALSE(passes_divisor_guard(DIVISOR_EPSILON));
    EXPECT_FALSE(passes_divisor_guard(-DIVISOR_EPSILON));
    EXPECT_TRUE(passes_divisor_guard(std::nextafter(DIVISOR_EPSILON, 1.0)));
    EXPECT_FALSE(passes_divisor_guard(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(passes_divisor_guard(0.0));
}

TEST(FinancialsValues, PlainDecimalHasNoExponent) {
    EXPECT_EQ(plain_decimal(1), "1");
    EXPECT_EQ(plain_decimal(-1), "-1");
    EXPECT_EQ(plain_decimal(2.5), "2.5");
    // Common number formatting switches to an exponent at this size.
    EXPECT_EQ(plain_decimal(1e21), "1000000000000000000000");
    EXPECT_EQ(plain_decimal(0.0001), "0.0001");
}

}  // namespace
}  // namespace tw::market::financials
