/*
 * Checks how single elements of two market data replies become rows, and which request URLs are
 * built for them. Dragon tiger rows come from JSON objects with named fields, fund flow rows from
 * one comma-separated string. Both parsers return an empty optional when there is no row, while an
 * unreadable number only turns its own field into null. Rows are compared through dump_json, which
 * fixes key names, key order and number format together.
 */
#include <gtest/gtest.h>

#include "market/boards/dragon_tiger.hpp"
#include "market/boards/fund_flow.hpp"
#include "util/json_dump.hpp"

namespace {

using tw::Json;
using namespace tw::market;
using tw::util::dump_json;

TEST(DragonTigerRows, FieldsAndName) {
    std::string name;
    // Numbers arrive as text and are trimmed: " 7 " gives 7.0. A thousands comma, a percent sign,
    // "-" and "NaN" all give null. The date loses its time part, and the numeric TRADE_MARKET 3
    // becomes the text "3".
    auto row = parse_dragon_tiger_row(
        name, Json::parse(R"({"SECURITY_NAME_ABBR":" 贵州茅台 ","TRADE_DATE":"2024-03-15 00:00:00","EXPLANATION":"",)"
                          R"("CLOSE_PRICE":"12.30","CHANGE_RATE":" 7 ","TURNOVERRATE":"-","BILLBOARD_BUY_AMT":"1,234",)"
                          R"("BILLBOARD_SELL_AMT":"5%","BILLBOARD_NET_AMT":"NaN","TRADE_MARKET":3})"));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(name, "贵州茅台");
    EXPECT_EQ(dump_json(Json(*row)),
              R"({"tradeDate":"2024-03-15","reason":"","explanation":null,"close":12.3,"changePercent":7.0,)"
              R"("turnoverRatePercent":null,"buyAmount":null,"sellAmount":null,"netAmount":null,"marketName":"3"})");

    // The name comes from the first element that has one, even an element without a date.
    std::string collected;
    // The same string is passed to each call: the second element has its date refused but still
    // stores 甲, and the valid third one does not replace it with 乙.
    EXPECT_FALSE(parse_dragon_tiger_row(collected, Json::parse(R"({"TRADE_DATE":"20240315"})")));
    EXPECT_FALSE(
        parse_dragon_tiger_row(collected, Json::parse(R"({"SECURITY_NAME_ABBR":"甲","TRADE_DATE":"2024/03/15"})")));
    EXPECT_TRUE(
        parse_dragon_tiger_row(collected, Json::parse(R"({"SECURITY_NAME_ABBR":"乙","TRADE_DATE":"2024-03-15"})")));
    EXPECT_EQ(collected, "甲");
    // A JSON value that is not an object gives no row and does not throw.
    EXPECT_FALSE(parse_dragon_tiger_row(collected, Json(3)));
}

TEST(DragonTigerRows, UrlEncodesTheFilter) {
    // Decoded, the filter reads (SECURITY_CODE="600519").
    EXPECT_EQ(dragon_tiger_url("https://datacenter-web.eastmoney.com", "600519").value(),
              "https://datacenter-web.eastmoney.com/api/data/v1/get?sortColumns=TRADE_DATE&sortTypes=-1&pageSize=10"
              "&pageNumber=1&reportName=RPT_DAILYBILLBOARD_DETAILSNEW&columns=ALL"
              "&filter=%28SECURITY_CODE%3D%22600519%22%29&source=WEB&client=WEB");
}

TEST(FundFlowRows, LineRules) {
    struct Case {
        Json line;
        std::optional<std::string> json;  // nothing: no row
    };
    // Thirteen fields: the date, six values that are used, four that are skipped (the zeros), then
    // close and change percent.
    const std::string full = "2024-03-15,100.5,-20,-30,40,60.5,1.25,0,0,0,0,1688.8,-1.02";
    // Fields past the thirteenth are ignored, but a line with only twelve gives no row. The date
    // is taken as it stands, even with a leading blank or empty, whereas numbers are trimmed: " 5
    // " gives 5.0 and "1e3" gives 1000.0.
    const Case cases[] = {
        {Json(full),
         R"({"tradeDate":"2024-03-15","mainNetInflow":100.5,"smallNetInflow":-20.0,"mediumNetInflow":-30.0,)"
         R"("largeNetInflow":40.0,"superLargeNetInflow":60.5,"mainNetRatioPercent":1.25,"close":1688.8,)"
         R"("changePercent":-1.02})"},
        {Json(full + ",x,y"),
         R"({"tradeDate":"2024-03-15","mainNetInflow":100.5,"smallNetInflow":-20.0,"mediumNetInflow":-30.0,)"
         R"("largeNetInflow":40.0,"superLargeNetInflow":60.5,"mainNetRatioPercent":1.25,"close":1688.8,)"
         R"("changePercent":-1.02})"},
        {Json(" 2024-03-15,,-, 5 ,abc,1e3,inf,a,b,c,d,,NaN"),
         R"({"tradeDate":" 2024-03-15","mainNetInflow":null,"smallNetInflow":null,"mediumNetInflow":5.0,)"
         R"("largeNetInflow":null,"superLargeNetInflow":1000.0,"mainNetRatioPercent":null,"close":null,)"
         R"("changePercent":null})"},
        {Json(",1,2,3,4,5,6,7,8,9,10,11,12"),
         R"({"tradeDate":"","mainNetInflow":1.0,"smallNetInflow":2.0,"mediumNetInflow":3.0,"largeNetInflow":4.0,)"
         R"("superLargeNetInflow":5.0,"mainNetRatioPercent":6.0,"close":11.0,"changePercent":12.0})"},
        {Json("2024-03-15,1,2,3,4,5,6,7,8,9,10,11"), std::nullopt},
        {Json(12), std::nullopt},
        {Json::array({full}), std::nullopt},
    };
    for (const Case& c : cases) {
        auto row = parse_fund_flow_line(c.line);
        // Once both sides agree on having a value, testing row alone makes it valid to dereference
        // c.json below.
        ASSERT_EQ(row.has_value(), c.json.has_value()) << c.line.dump();
        if (row) {
            EXPECT_EQ(dump_json(Json(*row)), *c.json);
        }
    }
}

TEST(FundFlowRows, UrlKeepsCommasEncoded) {
    // f51 to f63 are thirteen names, the number of fields parse_fund_flow_line needs in a line.
    EXPECT_EQ(fund_flow_url("https://push2his.eastmoney.com", "1.600519").value(),
              "https://push2his.eastmoney.com/api/qt/stock/fflow/daykline/get?lmt=10&klt=101&secid=1.600519"
              "&fields1=f1%2Cf2%2Cf3%2Cf7"
              "&fields2=f51%2Cf52%2Cf53%2Cf54%2Cf55%2Cf56%2Cf57%2Cf58%2Cf59%2Cf60%2Cf61%2Cf62%2Cf63");
}

}  // namespace
