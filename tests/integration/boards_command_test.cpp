// fetch_dragon_tiger and fetch_fund_flow through tidewell-invoke against loopback datacenter and history hosts.
#include <string>

#include <gtest/gtest.h>

#include "fakes/search_fakes.hpp"
#include "util/json.hpp"

namespace {

using tw::Json;
using tw::test::dragon_tiger_row;
using tw::test::FakeHttpServer;
using tw::test::fund_flow_line;
using tw::test::Reply;

// Runs the two board commands as child processes with both data hosts pointed at one fake server,
// so a test scripts the upstream reply, makes the call, then inspects the output and the logged
// request. Routes have to be set before call(). The server is a fixture member, so each test
// starts with no routes and an empty log. failure() builds on call() for rejections: it expects
// exit code 1 and unwraps the message. The last test goes without the fixture because its base
// URLs cannot be parsed.
struct Boards : ::testing::Test {
    FakeHttpServer srv;
    tw::test::InvokeRun call(const char* command, const std::string& code, const std::string& market) const {
        // One server stands in for both hosts, and the path tells the requests apart. The quote
        // site is a made-up name that the tests look for in the Referer header.
        const std::string env = tw::test::endpoint_env("EASTMONEY_DATACENTER", srv) + " " +
                                tw::test::endpoint_env("EASTMONEY_PUSH_HIS", srv) +
                                " TIDEWELL_ENDPOINT_EASTMONEY_QUOTE_SITE=https://quote.example.test";
        return tw::test::run_invoke(TIDEWELL_INVOKE_BIN, command, Json{{"code", code}, {"market", market}}.dump(), env);
    }
    // The defaults are a valid pair, so cases about upstream replies differ only in the reply.
    std::string failure(const char* command, const std::string& code = "600519",
                        const std::string& market = "sh") const {
        auto r = call(command, code, market);
        // A non-fatal check, because the fatal ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_EQ(r.exit_code, 1) << r.out;
        const Json j = Json::parse(r.out, nullptr, false);
        // Output that is not a JSON string is handed back raw, so a mismatch shows what the
        // command really printed.
        return j.is_string() ? j.get<std::string>() : r.out;
    }
};

// Compared as raw text, so parameter order and percent-encoding both count. The filter decodes to
// (SECURITY_CODE="600519"), with the code in quotes. The same text must appear in the envelope's
// source url.
constexpr const char* kDragonQuery =
    "sortColumns=TRADE_DATE&sortTypes=-1&pageSize=10&pageNumber=1&reportName=RPT_DAILYBILLBOARD_DETAILSNEW"
    "&columns=ALL&filter=%28SECURITY_CODE%3D%22600519%22%29&source=WEB&client=WEB";

TEST_F(Boards, DragonTigerEnvelopeAndRequest) {
    // This row leads the reply but has no valid date, so it is dropped and does not set dataDate.
    // The envelope's name comes out as 贵州茅台, not the other name carried by the last dated row.
    Json nameless = dragon_tiger_row("bad date", "x", 1);
    nameless.erase("SECURITY_NAME_ABBR");
    Json odd = dragon_tiger_row("2024-03-15", "", 0);
    // Loose field values: the text " 7 " is read as 7.0, the number 3 becomes the reason "3", and
    // a missing EXPLAIN and a "-" rate both become null. The row itself is kept.
    odd["CLOSE_PRICE"] = " 7 ";
    odd["EXPLANATION"] = 3;
    odd.erase("EXPLAIN");
    odd["TURNOVERRATE"] = "-";
    srv.route(std::string(tw::test::kDatacenterPath),
              Reply::json(tw::test::datacenter_body(
                  {nameless, dragon_tiger_row("2024-03-15 00:00:00", "日涨幅偏离值达7%", 1688.8), odd,
                   dragon_tiger_row("2024-02-01", "连续三日", 12.3, "其他名"), Json("not a row")})));
    // Code and market are normalized first: blanks are trimmed and "SH" becomes "sh", both in the
    // request and in the envelope.
    auto r = call("fetch_dragon_tiger", " 600519 ", "SH");
    ASSERT_EQ(r.exit_code, 0) << r.out;

    auto log = srv.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, tw::test::kDatacenterPath);
    EXPECT_EQ(log[0].query, kDragonQuery);
    EXPECT_EQ(log[0].header("Referer"), "https://quote.example.test");
    EXPECT_EQ(log[0].header("Accept"), "application/json");

    // Five entries give three records, as the bad date and the bare string are skipped. The time
    // part of "2024-03-15 00:00:00" is cut off. The literal is broken up to insert the server's
    // address, known only at run time.
    const Json want = Json::parse(R"({"kind":"dragon_tiger","code":"600519","market":"sh","name":"贵州茅台",
      "dataDate":"2024-03-15","source":{"name":"东方财富","url":")" +
                                  srv.base_url() + "/api/data/v1/get?" + kDragonQuery +
                                  R"("},"records":[
      {"tradeDate":"2024-03-15","reason":"日涨幅偏离值达7%","explanation":"机构买入净额1.2亿","close":1688.8,
       "changePercent":10.0,"turnoverRatePercent":0.52,"buyAmount":223456789.5,"sellAmount":100000000.0,
       "netAmount":123456789.5,"marketName":"上交所主板"},
      {"tradeDate":"2024-03-15","reason":"3","explanation":null,"close":7.0,"changePercent":10.0,
       "turnoverRatePercent":null,"buyAmount":223456789.5,"sellAmount":100000000.0,"netAmount":123456789.5,
       "marketName":"上交所主板"},
      {"tradeDate":"2024-02-01","reason":"连续三日","explanation":"机构买入净额1.2亿","close":12.3,"changePercent":10.0,
       "turnoverRatePercent":0.52,"buyAmount":223456789.5,"sellAmount":100000000.0,"netAmount":123456789.5,
       "marketName":"上交所主板"}]})");
    EXPECT_EQ(Json::parse(r.out), want);
    // Keys in the envelope's order.
    EXPECT_TRUE(r.out.starts_with(R"({"kind":"dragon_tiger","code":"600519","market":"sh","name":)")) << r.out;
}

// No maximum is taken: 2023-12-01 stands first in the reply and becomes dataDate although a later
// row is newer. The command leaves the order to the sort it asks the host for.
TEST_F(Boards, DragonTigerDataDateIsTheFirstRowsUnsorted) {
    srv.route(std::string(tw::test::kDatacenterPath),
              Reply::json(tw::test::datacenter_body(
                  {dragon_tiger_row("2023-12-01", "a", 1), dragon_tiger_row("2024-03-15", "b", 2)})));
    auto r = call("fetch_dragon_tiger", "000001", "sz");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const Json j = Json::parse(r.out);
    EXPECT_EQ(j["dataDate"], "2023-12-01");
    EXPECT_EQ(j["market"], "sz");
    EXPECT_EQ(j["records"].size(), 2u);
}

TEST_F(Boards, DragonTigerFailures) {
    EXPECT_EQ(failure("fetch_dragon_tiger", "60051", "sh"), "无效的股票代码: 60051");
    // With both arguments wrong, the code is the one reported, so it is checked before the market.
    EXPECT_EQ(failure("fetch_dragon_tiger", "60051", "hk"), "无效的股票代码: 60051");
    // The message shows the market after trimming and lower-casing, " HK " as "hk".
    EXPECT_EQ(failure("fetch_dragon_tiger", "600519", " HK "), "不支持的股票市场: hk");
    EXPECT_EQ(srv.request_count(), 0u);

    struct Case {
        const char* what;
        Reply reply;
        const char* text;
    };
    Reply huge = Reply::json("{}");
    // One byte over 2 MiB, and only announced: the real body is two bytes, so the refusal rests on
    // the declared length.
    huge.content_length = 2'097'153;
    // Code 9201 is enough to mean "no records", even without the message; a null result with
    // another code is reported as missing data. An empty list, or rows whose dates are not in the
    // dashed form, end in the same text as "no records".
    const Case cases[] = {
        {"no-data reply", Reply::json(R"({"result":null,"success":false,"message":"返回数据为空","code":9201})"),
         "该股票暂无龙虎榜记录"},
        {"no-data code alone", Reply::json(R"({"result":null,"success":false,"code":9201})"), "该股票暂无龙虎榜记录"},
        {"result null", Reply::json(R"({"result":null,"success":false,"message":"系统繁忙","code":9999})"),
         "东财龙虎榜响应缺少数据"},
        {"no result", Reply::json(R"({"success":true})"), "东财龙虎榜响应缺少数据"},
        {"data not a list", Reply::json(R"({"result":{"data":{}}})"), "东财龙虎榜响应缺少数据"},
        {"empty data", Reply::json(tw::test::datacenter_body({})), "该股票暂无龙虎榜记录"},
        {"no valid date",
         Reply::json(
             tw::test::datacenter_body({dragon_tiger_row("20240315", "a", 1), dragon_tiger_row("2024/03/15", "b", 1)})),
         "该股票暂无龙虎榜记录"},
        {"status 500", Reply::json("{}", 500), "东财龙虎榜请求失败: "},
        {"too large", huge, "东财龙虎榜响应体过大"},
        {"not JSON", Reply::text("oops", "text/plain"), "东财龙虎榜响应解析失败: "},
    };
    for (const Case& c : cases) {
        srv.route(std::string(tw::test::kDatacenterPath), c.reply);
        const std::string text = failure("fetch_dragon_tiger");
        const std::string want = c.text;
        // An expected text that ends in ": " is only a prefix, because the detail after it is not
        // pinned down; other texts must match in full.
        if (want.ends_with(": ")) {
            EXPECT_TRUE(text.starts_with(want)) << c.what << ": " << text;
        } else {
            EXPECT_EQ(text, want) << c.what;
        }
    }
}

TEST_F(Boards, FundFlowEnvelopeAndRequest) {
    // The name is trimmed, and the last line, with just three fields, is dropped. That leaves
    // 2024-03-15 as the last kept row, which sets dataDate here, while the other command uses its
    // first.
    srv.route(
        std::string(tw::test::kFundFlowPath),
        Reply::json(tw::test::fund_flow_body(
            " 贵州茅台 ", {fund_flow_line("2024-03-13", 1.5e8, 1700.1), fund_flow_line("2024-03-14", -2.5e7, 1690.5),
                           fund_flow_line("2024-03-15", 3e6, 1688.8), "2024-03-18,1,2"})));
    auto r = call("fetch_fund_flow", "600519", "sh");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto log = srv.requests();
    ASSERT_EQ(log.size(), 1u);
    // The market becomes a number before the code in secid: 1 for sh, giving 1.600519. Commas in
    // the field lists are sent as %2C.
    const std::string query =
        "lmt=10&klt=101&secid=1.600519&fields1=f1%2Cf2%2Cf3%2Cf7"
        "&fields2=f51%2Cf52%2Cf53%2Cf54%2Cf55%2Cf56%2Cf57%2Cf58%2Cf59%2Cf60%2Cf61%2Cf62%2Cf63";
    EXPECT_EQ(log[0].path, tw::test::kFundFlowPath);
    EXPECT_EQ(log[0].query, query);
    EXPECT_EQ(log[0].header("Referer"), "https://quote.example.test");

    const Json j = Json::parse(r.out);
    EXPECT_EQ(j["kind"], "fund_flow");
    EXPECT_EQ(j["code"], "600519");
    EXPECT_EQ(j["market"], "sh");
    EXPECT_EQ(j["name"], "贵州茅台");
    EXPECT_EQ(j["dataDate"], "2024-03-15");  // the last row that was kept
    EXPECT_EQ(j["source"], (Json{{"name", "东方财富"},
                                 {"url", srv.base_url() + std::string(tw::test::kFundFlowPath) + "?" + query}}));
    ASSERT_EQ(j["records"].size(), 3u);
    // The comma-separated text fields come out as JSON numbers: 3e6 as 3000000.0 and the close as
    // 1688.8.
    EXPECT_EQ(j["records"][2], Json::parse(R"({"tradeDate":"2024-03-15","mainNetInflow":3000000.0,
      "smallNetInflow":-2000.0,"mediumNetInflow":-3000.0,"largeNetInflow":4000.0,"superLargeNetInflow":2996000.0,
      "mainNetRatioPercent":1.25,"close":1688.8,"changePercent":-1.02})"));
}

TEST_F(Boards, FundFlowSecidsAndMissingName) {
    // This reply has no name at all, which yields an empty name and not a failure.
    srv.route(std::string(tw::test::kFundFlowPath),
              Reply::json(R"({"data":{"klines":[")" + fund_flow_line("2024-03-15", 1, 2) + R"("]}})"));
    // Both sz and bj take the prefix 0, and "BJ" is accepted in upper case.
    for (auto [code, market, secid] :
         {std::tuple{"000001", "sz", "0.000001"}, std::tuple{"830799", "BJ", "0.830799"}}) {
        auto r = call("fetch_fund_flow", code, market);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(Json::parse(r.out)["name"], "");
        // The log grows with each pass, so the newest request is the one to look at. The "&" on
        // both sides makes the match cover the whole parameter.
        EXPECT_NE(srv.requests().back().query.find(std::string("&secid=") + secid + "&"), std::string::npos);
    }
}

TEST_F(Boards, FundFlowFailures) {
    EXPECT_EQ(failure("fetch_fund_flow", "abc", "sh"), "无效的股票代码: abc");
    EXPECT_EQ(failure("fetch_fund_flow", "600519", "us"), "不支持的股票市场: us");
    EXPECT_EQ(srv.request_count(), 0u);
    struct Case {
        const char* what;
        std::string body;
        const char* text;
    };
    // Three levels of failure: no data member, or a reply that is not an object; data without a
    // list of klines; and a list with no usable line. The short line has 12 fields where the query
    // asks for 13, and entries that are not strings are skipped without an error of their own.
    const Case cases[] = {
        {"no data", R"({"rc":0})", "东财资金流响应缺少数据"},
        {"not an object", R"([])", "东财资金流响应缺少数据"},
        {"data null", R"({"rc":0,"data":null})", "东财资金流响应缺少明细"},
        {"klines not a list", R"({"data":{"name":"x","klines":"a,b"}})", "东财资金流响应缺少明细"},
        {"klines empty", tw::test::fund_flow_body("x", {}), "东财未返回可用资金流数据"},
        {"short lines", R"({"data":{"klines":["2024-03-15,1,2,3,4,5,6,7,8,9,10,11",5,["a"]]}})",
         "东财未返回可用资金流数据"},
    };
    for (const Case& c : cases) {
        srv.route(std::string(tw::test::kFundFlowPath), Reply::json(c.body));
        EXPECT_EQ(failure("fetch_fund_flow"), c.text) << c.what;
    }
    // The body "{}" would otherwise be reported as missing data, so this text shows that the
    // status is judged before the content.
    srv.route(std::string(tw::test::kFundFlowPath), Reply::json("{}", 404));
    EXPECT_TRUE(failure("fetch_fund_flow").starts_with("东财资金流请求失败: "));
}

// Single quotes keep the bad values whole for the shell. Each command gets its own bad base, and
// the error must name the url as invalid, not a failed request.
TEST(BoardsUrl, UnparsableBaseUrls) {
    const std::string env =
        "TIDEWELL_ENDPOINT_EASTMONEY_DATACENTER='not a url' TIDEWELL_ENDPOINT_EASTMONEY_PUSH_HIS='::'";
    auto dt =
        tw::test::run_invoke(TIDEWELL_INVOKE_BIN, "fetch_dragon_tiger", R"({"code":"600519","market":"sh"})", env);
    EXPECT_EQ(dt.exit_code, 1);
    // This parse may throw, so a rejection that is not JSON also fails the test.
    EXPECT_TRUE(Json::parse(dt.out).get<std::string>().starts_with("东财龙虎榜 URL 无效: ")) << dt.out;
    auto ff = tw::test::run_invoke(TIDEWELL_INVOKE_BIN, "fetch_fund_flow", R"({"code":"600519","market":"sh"})", env);
    EXPECT_EQ(ff.exit_code, 1);
    EXPECT_TRUE(Json::parse(ff.out).get<std::string>().starts_with("东财资金流 URL 无效: ")) << ff.out;
}

}  // namespace
