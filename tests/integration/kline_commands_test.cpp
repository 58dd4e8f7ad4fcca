// fetch_kline and fetch_asset_kline through tidewell-invoke, with the three K-line hosts pointed at the fakes.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "fakes/kline_fakes.hpp"
#include "integration/shell_command.hpp"
#include "util/json.hpp"

namespace {

using tw::Json;
using tw::test::KlineFakes;
using tw::test::Reply;

using tw::test::shell_quote;

// Starts the command binary once per call and judges it by its exit code, the JSON on stdout and
// what the fake hosts logged. fetch turns an asset and a period into a command with arguments,
// invoke_kline runs it through the shell, and expect_bars checks a successful reply. Each test
// builds its own KlineFakes, whose environment string points the child at them. Request logs and
// counters grow through a test, so log indexes depend on the order of the loops.
struct KlineRun {
    int exit_code;
    Json out;
};

// env stays unquoted so that the shell reads it as variable assignments, while the JSON is quoted
// to survive as one argument. Stderr is dropped. Parsing runs with exceptions off: output that is
// not JSON becomes a discarded value, which the assertions then reject.
KlineRun invoke_kline(const std::string& command, const Json& args, const std::string& env) {
    const std::string cmd =
        env + " " + shell_quote(TIDEWELL_INVOKE_BIN) + " " + command + " " + shell_quote(args.dump()) + " 2>/dev/null";
    auto r = tw::test::run_command_line(cmd);
    return {r.exit_code, Json::parse(r.out, nullptr, false)};
}

// The spaces and capitals are deliberate input: the request for this asset must still carry
// secid=1.600519.
const Json SH_ARGS = {{"code", " 600519 "}, {"market", "SH"}};
const Json HK_ASSET = Json::parse(R"({"market":"hk","symbol":"00700","instrumentType":"stock","venue":null,
    "currency":"HKD","providerIds":{"eastmoney":"116.00700","tencent":{"quote":"hk00700","kline":"hk00700"},
    "sina":"rt_hk00700"}})");
const Json US_ASSET = Json::parse(R"({"market":"us","symbol":"AAPL","instrumentType":"stock","venue":"NASDAQ",
    "currency":"USD","providerIds":{"eastmoney":"105.AAPL","tencent":{"quote":"AAPL.OQ","kline":"usAAPL.OQ"},
    "sina":"gb_aapl"}})");

enum class Asset { Sh, Hk, Us };

// Shanghai goes by code and market, the other two by a whole asset object, so both commands share
// one period loop. SH_ARGS is copied because the period is added to it.
KlineRun fetch(Asset asset, const std::string& period, const KlineFakes& fakes) {
    if (asset == Asset::Sh) {
        Json args = SH_ARGS;
        args["period"] = period;
        return invoke_kline("fetch_kline", args, fakes.env());
    }
    return invoke_kline("fetch_asset_kline", {{"asset", asset == Asset::Hk ? HK_ASSET : US_ASSET}, {"period", period}},
                        fakes.env());
}

const char* name(Asset a) { return a == Asset::Sh ? "sh" : a == Asset::Hk ? "hk" : "us"; }

// A failed ASSERT leaves this helper only, and the calling loop goes on with its next case. Since
// prev starts at 0 and the comparison is strict, timestamps must be positive, ascending and free
// of duplicates.
void expect_bars(const KlineRun& r, std::size_t count, const std::string& what) {
    ASSERT_EQ(r.exit_code, 0) << what << ": " << r.out.dump();
    ASSERT_TRUE(r.out.is_array()) << what;
    ASSERT_EQ(r.out.size(), count) << what;
    std::int64_t prev = 0;
    for (const auto& bar : r.out) {
        ASSERT_TRUE(bar["ts"].is_number_integer()) << what;
        EXPECT_GT(bar["ts"].get<std::int64_t>(), prev) << what;
        prev = bar["ts"].get<std::int64_t>();
    }
}

TEST(KlineCommands, EveryPeriodForShHkAndUsFromEastmoney) {
    KlineFakes fakes;
    const std::pair<const char*, std::size_t> periods[] = {{"min", tw::test::SESSION_POINTS},
                                                           {"day", tw::test::EASTMONEY_BARS},
                                                           {"week", tw::test::EASTMONEY_BARS},
                                                           {"month", tw::test::EASTMONEY_BARS}};
    for (Asset a : {Asset::Sh, Asset::Hk, Asset::Us}) {
        for (const auto& [period, count] : periods) {
            const std::string what = std::string(name(a)) + " " + period;
            auto r = fetch(a, period, fakes);
            // Minute bars for the US are refused with an error string in place of an array, so
            // expect_bars must be skipped.
            if (a == Asset::Us && std::string(period) == "min") {
                EXPECT_EQ(r.exit_code, 1) << what;
                EXPECT_EQ(r.out, "美股分时K线暂不支持，仅支持day/week/month") << what;
                continue;
            }
            expect_bars(r, count, what);
        }
    }
    // Eleven answered calls, each by Eastmoney alone.
    EXPECT_EQ(fakes.eastmoney.request_count(), 11u);
    EXPECT_EQ(fakes.tencent.request_count(), 0u);
    EXPECT_EQ(fakes.yahoo.request_count(), 0u);
    // The log follows the loops: sh takes 0 to 3, hk 4 to 7, and us 8 to 10 because its minute
    // call sends nothing. Index 6 is therefore hk week and index 10 us month.
    const auto log = fakes.eastmoney.requests();
    EXPECT_EQ(log[0].path, "/api/qt/stock/trends2/get");
    EXPECT_NE(log[1].target.find("secid=1.600519&klt=101&fqt=1&"), std::string::npos) << log[1].target;
    EXPECT_NE(log[6].target.find("secid=116.00700&klt=102&fqt=0&"), std::string::npos) << log[6].target;
    EXPECT_NE(log[10].target.find("secid=105.AAPL&klt=103&fqt=0&"), std::string::npos) << log[10].target;
}

TEST(KlineCommands, WithEastmoneyAndTencentDownOnlyUsReachesYahoo) {
    KlineFakes fakes;
    // The two sources fail differently: Eastmoney by HTTP status, Tencent by a JSON reply that
    // holds no stock data.
    fakes.eastmoney_all(Reply::text("", "text/plain", 503));
    fakes.tencent_all(Reply::json(R"({"code":-1,"msg":"param error"})"));
    for (Asset a : {Asset::Sh, Asset::Hk, Asset::Us}) {
        for (const char* period : {"min", "day", "week", "month"}) {
            const std::string what = std::string(name(a)) + " " + period;
            // The counters are never reset between calls, so each case compares against a snapshot
            // taken just before it.
            const auto yahoo_before = fakes.yahoo.request_count();
            const auto before = fakes.total_requests();
            auto r = fetch(a, period, fakes);
            if (a == Asset::Us) {
                if (std::string(period) == "min") {
                    EXPECT_EQ(r.out, "美股分时K线暂不支持，仅支持day/week/month") << what;
                    EXPECT_EQ(fakes.total_requests(), before) << what;
                } else {
                    expect_bars(r, tw::test::YAHOO_BARS, what);
                    EXPECT_EQ(fakes.yahoo.request_count(), yahoo_before + 1) << what;
                }
                continue;
            }
            ASSERT_EQ(r.exit_code, 1) << what;
            ASSERT_TRUE(r.out.is_string()) << what;
            const std::string text = r.out.get<std::string>();
            const std::string tencent_part =
                std::string(period) == "min" ? "腾讯分时响应缺少股票数据" : "腾讯K线响应缺少股票数据";
            // Only the two ends of the joined message are compared; the search for "Yahoo" covers
            // the text between them.
            EXPECT_TRUE(
                text.starts_with("东财K线失败: 东财K线请求失败: HTTP status server error (503 Service Unavailable)"))
                << what << ": " << text;
            EXPECT_TRUE(text.ends_with("; 腾讯回退失败: " + tencent_part)) << what << ": " << text;
            EXPECT_EQ(text.find("Yahoo"), std::string::npos) << what;
            EXPECT_EQ(fakes.yahoo.request_count(), yahoo_before) << what;
        }
    }
    const auto y = fakes.yahoo.requests();
    // One request each for day, week and month. The check must stop the test on failure, as y[0]
    // and y[2] are read next.
    ASSERT_EQ(y.size(), 3u);
    EXPECT_EQ(y[0].target, "/v8/finance/chart/AAPL?range=10y&interval=1d&events=div%2Csplits");
    EXPECT_EQ(y[2].target, "/v8/finance/chart/AAPL?range=10y&interval=1mo&events=div%2Csplits");
}

TEST(KlineCommands, BarsAreWrittenWithTheirKeysInOrder) {
    KlineFakes fakes;
    // The row lists open, close, high, low, whereas the output has high and low before close.
    // Volume 1200 comes out as 120000, the amount unchanged, and the date as 12:00 UTC of that
    // day.
    fakes.eastmoney_all(Reply::json(tw::test::eastmoney_reply(
        "1.600519", "klines", std::vector<std::string>{"2024-01-15,10.00,10.50,10.80,9.90,1200,2400.5,1.2"})));
    auto r = fetch(Asset::Sh, "Daily", fakes);
    ASSERT_EQ(r.exit_code, 0) << r.out.dump();
    // Comparing the dumped text pins key order and number format as well as the values.
    EXPECT_EQ(
        r.out.dump(),
        R"([{"ts":1705320000000,"open":10.0,"high":10.8,"low":9.9,"close":10.5,"volume":120000.0,"amount":2400.5}])");
}

TEST(KlineCommands, IdentityAndPeriodErrors) {
    KlineFakes fakes;
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // The altered id no longer agrees with the symbol's identity. Its case also has a bad period,
    // which shows that identity is checked first. Capitals in an asset's market are refused,
    // although fetch_kline accepts "SH".
    Json bad_us = US_ASSET;
    bad_us["providerIds"]["eastmoney"] = "108.AAPL";
    Json caps = HK_ASSET;
    caps["market"] = "HK";
    const Case cases[] = {
        {"fetch_kline", {{"code", "60051"}, {"market", "sh"}, {"period", "1d"}}, "无效的股票代码: 60051"},
        {"fetch_kline", {{"code", "600519"}, {"market", "hk"}, {"period", "1d"}}, "不支持的股票市场: hk"},
        {"fetch_kline", {{"code", "600519"}, {"market", "sh"}, {"period", " 1D "}}, "不支持的K线周期:  1D "},
        {"fetch_asset_kline",
         {{"asset", bad_us}, {"period", "hourly"}},
         "不完整或不一致的结构化证券身份: market=us symbol=AAPL"},
        {"fetch_asset_kline", {{"asset", caps}, {"period", "day"}}, "无效的结构化证券身份: market=HK symbol=00700"},
        {"fetch_asset_kline", {{"asset", HK_ASSET}, {"period", "quarter"}}, "不支持的K线周期: quarter"},
    };
    for (const auto& c : cases) {
        auto r = invoke_kline(c.command, c.args, fakes.env());
        EXPECT_EQ(r.exit_code, 1) << c.error;
        EXPECT_EQ(r.out, c.error);
    }
    // The fakes' environment was passed on all calls, so a request sent before validation would
    // have been counted here.
    EXPECT_EQ(fakes.total_requests(), 0u);
}

}  // namespace
