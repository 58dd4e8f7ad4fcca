// fetch_etf_fundamentals through tidewell-invoke: exact answers and the validation messages.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "fakes/etf_harness.hpp"
#include "integration/shell_command.hpp"

namespace {

using tw::test::CommandOutput;

// Builds a shell command line: env goes in front of the program as variable assignments for that
// run alone, and the JSON is wrapped in single quotes, so an asset must not contain one. Standard
// error is dropped, which leaves only the answer in the output.
CommandOutput invoke_etf(const std::string& asset_json, const std::string& env = "") {
    std::string cmd = env + " '" + std::string(TIDEWELL_INVOKE_BIN) +
                      "' fetch_etf_fundamentals '{\"asset\":" + asset_json + "}' 2>/dev/null";
    return tw::test::run_command_line(cmd);
}

// An unsupported fund is a successful answer with null values and an explanation, so the exit code
// is 0. Comparing the whole text also fixes the key order, the added null venue and the final
// newline.
TEST(EtfInvoke, HongKongFundGetsTheUnsupportedAnswer) {
    const auto r = invoke_etf(
        R"({"market":"hk","symbol":"02800","instrumentType":"etf","currency":"HKD","providerIds":{"eastmoney":"116.02800","tencent":{"quote":"hk02800","kline":"hk02800"},"sina":"rt_hk02800"}})");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(
        r.out,
        R"({"kind":"etfFundamentals","asset":{"market":"hk","symbol":"02800","instrumentType":"etf","venue":null,"currency":"HKD","providerIds":{"eastmoney":"116.02800","tencent":{"quote":"hk02800","kline":"hk02800"},"sina":"rt_hk02800"}},"name":"02800","dataDate":null,"marketPrice":null,"priceAsOf":null,"navPerShare":null,"navAsOf":null,"iopv":null,"iopvAsOf":null,"premiumDiscountPercent":null,"aum":null,"aumCurrency":null,"aumAsOf":null,"fees":null,"holdings":[],"holdingsAsOf":null,"sources":[],"missingSections":["nav","iopv","premiumDiscount","aum","fees","holdings"],"limitations":["美股/港股盘中 iNAV 暂无稳定免费源，本功能不承诺提供","部分港股 ETF 持仓/净值暂无稳定免费源，本功能不承诺提供"],"warnings":["港股ETF持仓、净值和盘中iNAV缺少可稳定复用的免费源，当前不承诺提供"],"degraded":true,"isStale":false})"
        "\n");
}

TEST(EtfInvoke, ValidationMessages) {
    struct Case {
        std::string asset;
        std::string message;
    };
    // Joins the pieces without escaping. The first four arguments must be plain text, and ids is
    // inserted as a ready JSON object.
    auto asset = [](const std::string& market, const std::string& symbol, const std::string& type,
                    const std::string& currency, const std::string& ids) {
        return R"({"market":")" + market + R"(","symbol":")" + symbol + R"(","instrumentType":")" + type +
               R"(","currency":")" + currency + R"(","providerIds":)" + ids + "}";
    };
    // The first case has both a blank kline and the type stock, and the blank id is what gets
    // reported, so that check comes first. Further down, cny and usd pass the currency check in
    // lower case, but provider ids must match exactly: 107.spy, SH510300 and gb_SPY are refused
    // for their case. The long US symbol has 21 letters.
    const std::vector<Case> cases{
        {asset("sh", "510300", "stock", "CNY",
               R"({"eastmoney":"1.510300","tencent":{"quote":"sh510300","kline":" "}})"),
         "ETF腾讯证券标识不能为空"},
        {asset("sh", "510300", "stock", "CNY", R"({"eastmoney":"1.510300"})"), "ETF深层数据拒绝非ETF证券"},
        {asset("bj", "510300", "etf", "CNY", R"({"eastmoney":"0.510300"})"), "ETF深层数据不支持该市场"},
        {asset("hk", "02800", "etf", "CNY", R"({"eastmoney":"116.02800"})"), "hk ETF币种必须为HKD"},
        {asset("sh", "51030", "etf", "CNY", R"({"eastmoney":"1.51030"})"), "A股ETF代码必须为6位数字"},
        {asset("sz", "510300", "etf", "cny", R"({"eastmoney":"1.510300"})"), "A股ETF公开源证券标识不匹配"},
        {asset("sh", "510300", "etf", "CNY",
               R"({"eastmoney":"1.510300","tencent":{"quote":"sh510300","kline":"SH510300"}})"),
         "A股ETF公开源证券标识不匹配"},
        {asset("hk", "2800", "etf", "HKD", R"({"eastmoney":"116.2800"})"), "港股ETF代码必须为5位数字"},
        {asset("hk", "02800", "etf", "HKD", R"({"eastmoney":"116.02800","sina":"hk02800"})"),
         "港股ETF公开源证券标识不匹配"},
        {asset("us", "1SPY", "etf", "USD", R"({"eastmoney":"107.1SPY"})"), "美股ETF代码格式无效"},
        {asset("us", "SP Y", "etf", "USD", R"({"eastmoney":"107.SP Y"})"), "美股ETF代码格式无效"},
        {asset("us", "ABCDEFGHIJKLMNOPQRSTU", "etf", "USD", R"({"eastmoney":"107.ABCDEFGHIJKLMNOPQRSTU"})"),
         "美股ETF代码格式无效"},
        {asset("us", "spy", "etf", "usd", R"({"eastmoney":"108.SPY"})"), "美股ETF公开源证券标识不匹配"},
        {asset("us", "spy", "etf", "usd", R"({"eastmoney":"107.spy"})"), "美股ETF公开源证券标识不匹配"},
        {asset("us", "spy", "etf", "usd", R"({"eastmoney":"SPY"})"), "美股ETF公开源证券标识不匹配"},
        {asset("us", "SPY", "etf", "USD", R"({"eastmoney":"107.SPY","tencent":{"quote":"SPY.N","kline":"usSPY.AM"}})"),
         "美股ETF公开源证券标识不匹配"},
        {asset("us", "SPY", "etf", "USD", R"({"eastmoney":"107.SPY","sina":"gb_SPY"})"), "美股ETF公开源证券标识不匹配"},
    };
    for (const Case& c : cases) {
        const auto r = invoke_etf(c.asset);
        EXPECT_EQ(r.exit_code, 1) << c.asset;
        // Validation failures use the same code as an unreachable source, so the message is what
        // tells them apart. The asset is printed on a mismatch to show which case it was.
        EXPECT_EQ(r.out, R"({"code":"SOURCE_UNAVAILABLE","message":")" + c.message + "\"}\n") << c.asset;
    }
    // A malformed asset fails in the argument reader, before the command runs.
    const auto r = invoke_etf(R"({"market":"sh"})");
    EXPECT_EQ(r.exit_code, 1);
    // This failure is a bare JSON string, unlike the object with code and message above.
    EXPECT_EQ(r.out, "\"invalid args `asset` for command `fetch_etf_fundamentals`: missing field `symbol`\"\n");
}

TEST(EtfInvoke, ValidIdentitiesReachTheSources) {
    // BRK.B passes the form check and, being a US fund other than SPY, gets the US note without any request.
    auto r = invoke_etf(
        R"({"market":" us ","symbol":"brk.b","instrumentType":"ETF","currency":"usd","venue":"  ","providerIds":{"eastmoney":"106.BRK.B","tencent":{"quote":"BRK.B.N","kline":"usBRK.B.N"},"sina":"gb_brk.b"}})");
    EXPECT_EQ(r.exit_code, 0);
    // The text searched for shows the normalising: the market loses its spaces, symbol and
    // currency become upper case, the type becomes lower case and a blank venue becomes null.
    EXPECT_NE(
        r.out.find(R"("asset":{"market":"us","symbol":"BRK.B","instrumentType":"etf","venue":null,"currency":"USD")"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("美股ETF首期仅开放已实测的 SPY/State Street；其他发行商待逐只验证"), std::string::npos);

    // A full Shanghai answer from the fakes.
    auto& server = tw::fakes::etf_server();
    // The replies are set in this process, and the separate program reaches them through the
    // server's base address in its environment.
    tw::fakes::route_a_share(server, "510300", tw::fakes::healthy_a_share_replies("510300"));
    r = invoke_etf(
        R"({"market":"sh","symbol":"510300","instrumentType":"etf","currency":"CNY","providerIds":{"eastmoney":"1.510300","sina":"   "}})",
        tw::fakes::etf_endpoint_env(server.base_url()));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The blank sina id did not stop the call, unlike the blank kline in the validation cases. The
    // value is again 4.0 measured against 4.1.
    EXPECT_NE(r.out.find(R"("premiumDiscountPercent":-2.439)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("missingSections":[],)"), std::string::npos) << r.out;
}

}  // namespace
