// fetch_etf_fundamentals through the command table, against fakes of the Eastmoney fund hosts and the issuer's site.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakes/etf_harness.hpp"
#include "fakes/xlsx_writer.hpp"
#include "util/diag.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using fakes::EtfHarness;
using test::Reply;

Json names_of(const Json& sources) {
    Json names = Json::array();
    for (const auto& s : sources) names.push_back(s["name"]);
    return names;
}

// Requests the fake received since `from`.
std::vector<test::FakeRequest> requests_since(std::size_t from) {
    // The clamp makes a count past the end yield an empty result instead of an iterator beyond
    // end(). The cast suits the signed offset that iterators take.
    auto all = fakes::etf_server().requests();
    return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
}

// Checks the healthy case from end to end: values, dates, requests sent and the diagnostic event.
// The oddly spelled market shows that the asset is normalised before use.
TEST(EtfCommand, FullShanghaiAnswer) {
    EtfHarness h;
    fakes::route_a_share(fakes::etf_server(), "510300", fakes::healthy_a_share_replies("510300"));
    // The server is shared by the tests, so the count is taken before the fetch and requests_since
    // later skips what earlier tests sent.
    const std::size_t before = fakes::etf_server().request_count();
    diag::Capture capture;
    Json asset = fakes::a_share_asset();
    asset["market"] = " SH ";
    auto out = h.fetch(asset);
    ASSERT_TRUE(out.ok) << out.value.dump();
    const Json& r = out.value;
    EXPECT_EQ(r["kind"], "etfFundamentals");
    EXPECT_EQ(r["asset"]["market"], "sh");
    EXPECT_EQ(r["name"], "沪深300ETF");
    EXPECT_EQ(r["marketPrice"], 4.0);
    EXPECT_EQ(r["priceAsOf"], "2025-12-12");
    EXPECT_EQ(r["iopv"], 4.1);
    EXPECT_EQ(r["iopvAsOf"], "2025-12-12");
    // (4.0 - 4.1) / 4.1 * 100 is -2.43902..., kept to three decimals. The base is the IOPV, not
    // the NAV of 1.2345, and a negative result means the price is below it.
    EXPECT_EQ(r["premiumDiscountPercent"], -2.439);
    EXPECT_EQ(r["navPerShare"], 1.2345);
    EXPECT_EQ(r["navAsOf"], "2025-12-12");
    EXPECT_EQ(r["aum"], 12345000000.0);
    EXPECT_EQ(r["aumCurrency"], "CNY");
    EXPECT_EQ(r["aumAsOf"], "2025-09-30");
    // A fee without a value stays in the object as null rather than being dropped or set to zero.
    // The extra parentheses keep the commas inside the braces from being read as macro argument
    // separators.
    EXPECT_EQ(r["fees"], (Json{{"expenseRatioPercent", nullptr},
                               {"managementFeePercent", 0.5},
                               {"custodianFeePercent", 0.1},
                               {"serviceFeePercent", nullptr}}));
    ASSERT_EQ(r["holdings"].size(), 10u);
    EXPECT_EQ(r["holdings"][0], (Json{{"rank", 1},
                                      {"name", "股票1"},
                                      {"symbol", "600001"},
                                      {"identifier", nullptr},
                                      {"weightPercent", 10.5},
                                      {"shares", 123400.0},
                                      {"marketValue", 187654300.0},
                                      {"currency", "CNY"}}));
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(r["holdings"][i]["rank"], i + 1);
    EXPECT_EQ(r["holdingsAsOf"], "2025-09-30");
    // The overall date is the newest one here: price, IOPV and NAV are from 2025-12-12, while size
    // and holdings date from 2025-09-30.
    EXPECT_EQ(r["dataDate"], "2025-12-12");
    EXPECT_EQ(names_of(r["sources"]), (Json{"东方财富-历史净值", "东方财富-ETF行情", "东方财富-基金规模",
                                            "东方财富-基金费率", "东方财富-基金持仓"}));
    EXPECT_EQ(r["sources"][3]["dataDate"], nullptr);
    EXPECT_EQ(r["missingSections"], Json::array());
    EXPECT_EQ(r["warnings"], Json::array());
    EXPECT_EQ(r["degraded"], false);
    EXPECT_EQ(r["isStale"], false);

    // The requests reached the gate in branch order, each with its Referer.
    const auto reqs = requests_since(before);
    ASSERT_EQ(reqs.size(), 5u);
    const std::string base = fakes::etf_server().base_url();
    EXPECT_EQ(reqs[0].target, "/f10/lsjz?fundCode=510300&pageIndex=1&pageSize=1&startDate=&endDate=");
    EXPECT_EQ(reqs[0].header("Referer"), base + "/");
    EXPECT_EQ(reqs[1].target,
              "/api/qt/stock/get?secid=1.510300&ut=5e8f2a61c7d39b04e6a18f7c2d95b30e&fltt=2&"
              "invt=2&fields=f43%2Cf57%2Cf58%2Cf124%2Cf297%2Cf402%2Cf441");
    EXPECT_EQ(reqs[2].target, "/FundArchivesDatas.aspx?type=gmbd&code=510300");
    EXPECT_EQ(reqs[2].header("Referer"), base + "/gmbd_510300.html");
    EXPECT_EQ(reqs[3].target, "/jjfl_510300.html");
    EXPECT_EQ(reqs[3].header("Referer"), base + "/jjfl_510300.html");
    EXPECT_EQ(reqs[4].target, "/FundArchivesDatas.aspx?type=jjcc&code=510300&topline=10");
    EXPECT_EQ(reqs[4].header("Referer"), base + "/ccmx_510300.html");
    // 120 ms between gated starts; arrival times carry connection jitter, the first one most.
    EXPECT_GE(reqs[4].received_at - reqs[1].received_at, 3 * 120ms - 40ms);
    EXPECT_EQ(r["sources"][0]["url"], base + reqs[0].target);

    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "market::etf_fundamentals");
    EXPECT_EQ(events[0].message, "ETF fundamentals fetched");
    ASSERT_EQ(events[0].fields.size(), 6u);
    EXPECT_EQ(events[0].fields[0], (diag::Field{"market", "sh"}));
    EXPECT_EQ(events[0].fields[2], (diag::Field{"sources", "5"}));
    EXPECT_EQ(events[0].fields[3], (diag::Field{"holdings", "10"}));
    EXPECT_EQ(events[0].fields[4], (diag::Field{"degraded", "false"}));
    EXPECT_EQ(events[0].fields[5].first, "elapsed_ms");
}

// Starts from five healthy replies and spoils one per case. The answer must still succeed with the
// other four sources, name what was lost and carry exactly one warning with the cause.
TEST(EtfCommand, EachSourceFailingAloneEmptiesOnlyItsSection) {
    struct Case {
        const char* what;
        Reply fakes::EtfFakeReplies::*source;
        Reply reply;
        std::string warning;
        Json missing;
        const char* lost_source;
    };
    // The quote case loses two sections because the premium is computed from the quote's price and
    // IOPV. The scale case has a table whose second header lacks the unit, and the reader refuses
    // it rather than take the column by its position.
    const std::vector<Case> cases{
        {"nav 404", &fakes::EtfFakeReplies::nav, Reply::text("gone", "text/plain", 404),
         "日终净值未取到: source unavailable: 东财ETF净值 HTTP 404 Not Found", Json{"nav"}, "东方财富-历史净值"},
        {"quote 429", &fakes::EtfFakeReplies::quote, Reply::json("{}", 429), "市价/IOPV未取到: rate limited",
         Json{"iopv", "premiumDiscount"}, "东方财富-ETF行情"},
        {"scale header", &fakes::EtfFakeReplies::scale,
         Reply::text("<table><tr><th>日期</th><th>净资产</th></tr><tr><td>2025-09-30</td><td>1</td></tr></table>",
                     "text/html"),
         "基金规模未取到: schema changed: 公开源表头缺少“期末净资产（亿元）”，拒绝按位置猜列", Json{"aum"},
         "东方财富-基金规模"},
        {"fees missing", &fakes::EtfFakeReplies::fees, Reply::text("<html>nothing</html>", "text/html"),
         "基金费率未取到: schema changed: 东财ETF费率字段均缺失", Json{"fees"}, "东方财富-基金费率"},
        {"holdings empty", &fakes::EtfFakeReplies::holdings,
         Reply::text(fakes::eastmoney_holdings_page(0), "text/html"), "基金持仓未取到: source empty", Json{"holdings"},
         "东方财富-基金持仓"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new harness per case is required: the cases use the same fund, so with a shared one
        // the first answer would be served from the cache for the following cases.
        EtfHarness h;
        auto replies = fakes::healthy_a_share_replies("510300");
        replies.*(c.source) = c.reply;
        fakes::route_a_share(fakes::etf_server(), "510300", replies);
        auto out = h.fetch(fakes::a_share_asset());
        ASSERT_TRUE(out.ok) << out.value.dump();
        EXPECT_EQ(out.value["warnings"], Json{c.warning});
        EXPECT_EQ(out.value["missingSections"], c.missing);
        EXPECT_EQ(out.value["degraded"], true);
        EXPECT_EQ(out.value["sources"].size(), 4u);
        for (const auto& s : out.value["sources"]) EXPECT_NE(s["name"], c.lost_source);
    }
}

TEST(EtfCommand, QuoteTimingOutTwiceIsAWarning) {
    EtfHarness h;
    auto replies = fakes::healthy_a_share_replies("510300");
    replies.quote = Reply::hang_up();
    fakes::route_a_share(fakes::etf_server(), "510300", replies);
    // Timeouts run in real time, so the duration is taken from steady_clock and not from the
    // harness clock that other tests move by hand.
    const auto started = std::chrono::steady_clock::now();
    auto out = h.fetch(fakes::a_share_asset());
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(out.ok) << out.value.dump();
    EXPECT_EQ(out.value["warnings"], Json{"市价/IOPV未取到: source timeout: 东财ETF行情请求超过4秒"});
    EXPECT_EQ(out.value["marketPrice"], nullptr);
    // The display name comes from the quote, so without it the name falls back to the fund code.
    EXPECT_EQ(out.value["name"], "510300");
    // Two attempts of 4 seconds give at least 8 seconds. A third attempt would reach the upper
    // limit of 12, so that limit rules one out.
    EXPECT_GE(took, 8s);
    EXPECT_LT(took, 12s);
}

// Walks one entry through its life at 0, 29 minutes, 3 hours and 25 hours. The steps depend on
// each other: the entry stored by the first call is what the later ones are served from.
TEST(EtfCommand, CacheFreshHitStaleFallbackAndExpiry) {
    EtfHarness h;
    fakes::route_a_share(fakes::etf_server(), "510300", fakes::healthy_a_share_replies("510300"));
    auto first = h.fetch(fakes::a_share_asset());
    ASSERT_TRUE(first.ok);

    // Within 30 minutes: answered from the cache, no request, no event; the asset is the second call's.
    h.clock->advance(29min);
    const std::size_t before = fakes::etf_server().request_count();
    Json asset = fakes::a_share_asset();
    // Spaces and case are normalised to SSE, and the changed venue still finds the same entry, so
    // the venue does not separate cache entries.
    asset["venue"] = " sse ";
    diag::Capture capture;
    auto second = h.fetch(asset);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(fakes::etf_server().request_count(), before);
    EXPECT_TRUE(capture.events().empty());
    EXPECT_EQ(second.value["asset"]["venue"], "SSE");
    // Only the asset may differ from the first answer, so it is put back in a copy before the rest
    // is compared as a whole.
    Json unchanged = second.value;
    unchanged["asset"] = first.value["asset"];
    EXPECT_EQ(unchanged, first.value);

    // Every source failing 3 hours later: the stored copy, marked stale.
    const Reply down = Reply::text("down", "text/plain", 503);
    fakes::route_a_share(fakes::etf_server(), "510300", {down, down, down, down, down});
    // 29 minutes have already passed, so the entry is now exactly 3 hours old: too old for a fresh
    // hit, still inside the 24 hours of the fallback.
    h.clock->advance(3h - 29min);
    auto stale = h.fetch(fakes::a_share_asset());
    ASSERT_TRUE(stale.ok) << stale.value.dump();
    EXPECT_EQ(stale.value["isStale"], true);
    EXPECT_EQ(stale.value["degraded"], true);
    EXPECT_EQ(stale.value["warnings"], Json{"实时公开源不可用，已回退24小时内缓存；请以各字段截至日期为准"});
    EXPECT_EQ(stale.value["navPerShare"], 1.2345);
    EXPECT_EQ(stale.value["missingSections"], Json::array());
    EXPECT_TRUE(capture.events().empty());

    // The entry kept its age: at 25 hours it is expired and the call fails.
    h.clock->advance(22h);
    // 3 h + 22 h = 25 h since the store. Had the stale answer been written back, the entry would
    // be only 22 hours old and would still be served.
    auto gone = h.fetch(fakes::a_share_asset());
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.value, (Json{{"code", "SOURCE_UNAVAILABLE"}, {"message", "ETF深层数据公开源均不可用"}}));
}

TEST(EtfCommand, SpyFromPageAndWorkbook) {
    EtfHarness h;
    fakes::route_spy(fakes::etf_server(), Reply::text(fakes::ssga_fund_page(true), "text/html; charset=utf-8"),
                     Reply::bytes([] {
                         auto b = fakes::build_spy_workbook(12, util::ZipMethod::deflate);
                         return std::string(b.begin(), b.end());
                     }()));
    const std::size_t before = fakes::etf_server().request_count();
    Json asset = fakes::spy_asset();
    asset["symbol"] = "spy";
    auto out = h.fetch(asset);
    ASSERT_TRUE(out.ok) << out.value.dump();
    const Json& r = out.value;
    EXPECT_EQ(r["asset"]["symbol"], "SPY");
    EXPECT_EQ(r["name"], "SPDR S&P 500 ETF Trust");
    EXPECT_EQ(r["navPerShare"], 681.92);
    EXPECT_EQ(r["navAsOf"], "2025-12-12");
    EXPECT_EQ(r["aum"], 700123456789.12);
    // The figures keep their own dates: the NAV is one day newer than the size.
    EXPECT_EQ(r["aumAsOf"], "2025-12-11");
    EXPECT_EQ(r["aumCurrency"], "USD");
    EXPECT_EQ(r["fees"]["expenseRatioPercent"], 0.0945);
    EXPECT_EQ(r["fees"]["managementFeePercent"], nullptr);
    // The workbook is built with 12 holdings and the answer keeps 10.
    ASSERT_EQ(r["holdings"].size(), 10u);
    EXPECT_EQ(r["holdings"][0]["symbol"], "T1");
    EXPECT_EQ(r["holdings"][0]["marketValue"], nullptr);
    EXPECT_EQ(r["holdingsAsOf"], "2025-12-12");
    EXPECT_EQ(names_of(r["sources"]), (Json{"State Street-SPY基金资料", "State Street-SPY每日持仓"}));
    EXPECT_EQ(r["missingSections"], (Json{"iopv", "premiumDiscount"}));
    EXPECT_EQ(r["limitations"].size(), 3u);
    EXPECT_EQ(r["limitations"][2], "SPY持仓与基金资料来自发行商公开文件；再分发与展示范围仍需遵守源站条款");
    const auto reqs = requests_since(before);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, fakes::SPY_PAGE_PATH);
    EXPECT_EQ(reqs[1].path, fakes::SPY_XLSX_PATH);
    EXPECT_EQ(reqs[1].header("Referer"), fakes::etf_server().base_url() + "/");
}

TEST(EtfCommand, SpyBranchesFailIndependently) {
    EtfHarness h;
    std::string page = fakes::ssga_fund_page();
    // A NAV of 0 counts as missing. The replaced text must occur in the page, since find would
    // otherwise return npos and replace would throw.
    page.replace(page.find("681.92"), 6, "0");
    // 2,097,153 bytes is one more than the 2 MiB limit, so the workbook fails too and nothing is
    // left to answer with.
    fakes::route_spy(fakes::etf_server(), Reply::text(page, "text/html"), Reply::bytes(std::string(2'097'153, 'x')));
    auto out = h.fetch(fakes::spy_asset());
    ASSERT_FALSE(out.ok);
    EXPECT_EQ(out.value, (Json{{"code", "SOURCE_UNAVAILABLE"}, {"message", "ETF深层数据公开源均不可用"}}));

    auto book = fakes::build_spy_workbook(3);
    fakes::route_spy(fakes::etf_server(), Reply::text(page, "text/html"),
                     Reply::bytes(std::string(book.begin(), book.end())));
    // The failed call stored nothing, so the same harness asks the sources again.
    out = h.fetch(fakes::spy_asset());
    ASSERT_TRUE(out.ok) << out.value.dump();
    EXPECT_EQ(out.value["warnings"], Json{"SPY发行商NAV/规模/费率未取到: schema changed: SSGA SPY NAV 缺失"});
    // A bad NAV rejects the whole fund page, so size and fees are lost with it although only the
    // NAV was changed.
    EXPECT_EQ(out.value["missingSections"], (Json{"aum", "fees", "iopv", "nav", "premiumDiscount"}));
    EXPECT_EQ(out.value["holdings"].size(), 3u);

    // The previous success is now cached for SPY in h, so the opposite failure needs a harness
    // without that entry.
    EtfHarness h2;
    fakes::route_spy(fakes::etf_server(), Reply::text(fakes::ssga_fund_page(), "text/html"),
                     Reply::bytes(std::string(2'097'153, 'x')));
    out = h2.fetch(fakes::spy_asset());
    ASSERT_TRUE(out.ok) << out.value.dump();
    EXPECT_EQ(out.value["warnings"],
              Json{"SPY发行商每日持仓未取到: source unavailable: SSGA SPY每日持仓响应超过2097152字节"});
}

TEST(EtfCommand, UnsupportedFundsAreAnsweredAndCached) {
    EtfHarness h;
    diag::Capture capture;
    Json asset = fakes::spy_asset();
    asset["symbol"] = "IVV";
    // The provider id has to name the same symbol as the asset, or validation would reject the
    // call before the unsupported answer is reached.
    asset["providerIds"] = {{"eastmoney", "107.IVV"}};
    auto out = h.fetch(asset);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.value["warnings"], Json{"美股ETF首期仅开放已实测的 SPY/State Street；其他发行商待逐只验证"});
    EXPECT_EQ(out.value["missingSections"], (Json{"nav", "iopv", "premiumDiscount", "aum", "fees", "holdings"}));
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fields[2], (diag::Field{"sources", "0"}));
    EXPECT_EQ(events[0].fields[4], (diag::Field{"degraded", "true"}));
    // Stored: the second call writes no event.
    EXPECT_TRUE(h.fetch(asset).ok);
    EXPECT_EQ(capture.events().size(), 1u);
}

// With no stored copy for the fund, five failures end in an error, and no event is written because
// the fetch did not succeed.
TEST(EtfCommand, AllFiveFailingWithoutACopyFails) {
    EtfHarness h;
    const Reply down = Reply::text("down", "text/plain", 500);
    fakes::route_a_share(fakes::etf_server(), "159919", {down, down, down, down, down});
    diag::Capture capture;
    auto out = h.fetch(fakes::a_share_asset("sz", "159919"));
    ASSERT_FALSE(out.ok);
    EXPECT_EQ(out.value, (Json{{"code", "SOURCE_UNAVAILABLE"}, {"message", "ETF深层数据公开源均不可用"}}));
    EXPECT_TRUE(capture.events().empty());
}

}  // namespace
}  // namespace tw
