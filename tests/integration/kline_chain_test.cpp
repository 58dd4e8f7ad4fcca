// The K-line chain against the loopback fakes: source order, fallback on failure and on incomplete replies, the
// per-source deadline, the joined failure texts and the diagnostic events.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fakes/run_awaitable.hpp"
#include "fakes/kline_fakes.hpp"
#include "market/kline/kline_chain.hpp"
#include "market/market_state.hpp"
#include "util/diag.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tw::Json;
using tw::market::AssetKey;
using tw::market::KlinePeriod;
using tw::market::Market;
using tw::market::ResolvedAsset;
using tw::test::KlineFakes;
using tw::test::Reply;

using tw::test::run;

// Drives load_kline_with_fallback against fake Eastmoney, Tencent and Yahoo servers and checks who
// was asked, what came back and what was logged. A test scripts replies on the fakes, opens a
// diag::Capture if it looks at events, and calls load(), which runs the coroutine to its end. The
// bars or joined error text are then compared with the request logs. The fixture is built anew for
// each test, so request counts start at zero, but within a test replies and counts carry over from
// one load() to the next.
ResolvedAsset sh_target() { return tw::market::resolve_a_share("600519", Market::Sh); }
ResolvedAsset hk_target() {
    return {"00700",
            {"hk", "00700", "stock", std::nullopt, "HKD", {"116.00700", {{"hk00700", "hk00700"}}, "rt_hk00700"}},
            Market::Hk};
}
// The two Tencent ids differ here, unlike those of the Hong Kong asset, so the requests show which
// is used: the K-line call carries the second, usAAPL.OQ.
ResolvedAsset us_target() {
    return {"AAPL",
            {"us", "AAPL", "stock", std::nullopt, "USD", {"105.AAPL", {{"AAPL.OQ", "usAAPL.OQ"}}, "gb_aapl"}},
            Market::Us};
}

// The marker sets a missing field apart from an empty one. Passed to std::stoll it throws, so a
// missing number fails the test as well.
std::string field(const tw::diag::Event& e, const std::string& name) {
    for (const auto& [k, v] : e.fields)
        if (k == name) return v;
    return "<absent>";
}

// Events of other targets are left out, so the tests can compare exact counts and positions.
std::vector<tw::diag::Event> kline_events(const tw::diag::Capture& cap) {
    std::vector<tw::diag::Event> out;
    for (auto& e : cap.events())
        if (e.target == "market::kline") out.push_back(e);
    return out;
}

// Ten Eastmoney day rows of which three are broken: usable 7 of raw 10 fails the completeness test.
std::string incomplete_eastmoney(std::string_view secid) {
    auto rows = tw::test::eastmoney_rows(tw::test::fake_bars(10));
    // Each broken row fails in its own way: an open that is no number, a row cut to four values,
    // and a high of 10.4 below the close of 10.5.
    rows[2] = "2015-01-07,x,1,1,1,1,1";
    rows[5] = "2015-01-10,1,1,1";
    rows[8] = "2015-01-13,10,10.5,10.4,9,100,0";
    return tw::test::eastmoney_reply(secid, "klines", rows);
}

class KlineChain : public ::testing::Test {
protected:
    // Declared first because `hosts` is filled from it; members are initialised in this order and
    // destroyed in reverse, so the servers outlive the client.
    KlineFakes fakes;
    tw::net::Endpoints hosts = fakes.endpoints();
    tw::net::HttpClient client = tw::net::HttpClient::create(tw::market::quote_client_options()).value();

    // `text` is the period as the caller spelled it and travels beside the parsed `period`; the
    // two need not match in spelling.
    tw::market::KlineResult load(ResolvedAsset target, KlinePeriod period, std::string text = "day") {
        return run(tw::market::load_kline_with_fallback(client, std::move(target), period, std::move(text), hosts));
    }
    // Takes the URL from the last request the server logged, so it can be called only after a load
    // that reached that server.
    std::string status_text(const tw::test::FakeHttpServer& srv, const std::string& code_reason) {
        const auto log = srv.requests();
        return "HTTP status server error (" + code_reason + ") for url (" + srv.base_url() + log.back().target + ")";
    }
};

TEST_F(KlineChain, EastmoneyAnswersAndNoOtherSourceIsAsked) {
    // The capture is opened before the load so that the events of the load fall within its
    // lifetime.
    tw::diag::Capture cap;
    auto r = load(sh_target(), KlinePeriod::Day, " Daily");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), tw::test::EASTMONEY_BARS);
    EXPECT_EQ(fakes.tencent.request_count(), 0u);
    EXPECT_EQ(fakes.yahoo.request_count(), 0u);

    const auto log = fakes.eastmoney.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target,
              "/api/qt/stock/kline/get?secid=1.600519&klt=101&fqt=1&fields1=f1,f2,f3,f4,f5,f6"
              "&fields2=f51,f52,f53,f54,f55,f56,f57,f58&end=20500101&lmt=500");
    EXPECT_EQ(log[0].header("referer"), hosts.eastmoney_quote_site);
    EXPECT_EQ(log[0].header("user-agent"), std::string(tw::market::kDesktopUserAgent));

    const auto events = kline_events(cap);
    ASSERT_EQ(events.size(), 1u);
    const auto& e = events[0];
    EXPECT_EQ(e.level, tw::diag::Level::Info);
    EXPECT_EQ(e.message, "kline fetch completed");
    std::vector<std::string> names;
    for (const auto& [k, v] : e.fields) names.push_back(k);
    // Comparing the whole list pins the order of the fields as well as their names.
    EXPECT_EQ(names, (std::vector<std::string>{"source", "code", "market", "period", "result_count", "elapsed_ms",
                                               "fallback"}));
    EXPECT_EQ(field(e, "source"), "eastmoney");
    EXPECT_EQ(field(e, "code"), "600519");
    EXPECT_EQ(field(e, "market"), "sh");
    EXPECT_EQ(field(e, "period"), " Daily");  // the argument as given
    EXPECT_EQ(field(e, "result_count"), std::to_string(tw::test::EASTMONEY_BARS));
    EXPECT_EQ(field(e, "fallback"), "false");
    // 1200 ms is the deadline of one source, so an answer at the first source must come in below
    // it.
    EXPECT_LT(std::stoll(field(e, "elapsed_ms")), 1200);
}

TEST_F(KlineChain, TencentTakesOverWhenEastmoneyFails) {
    fakes.eastmoney_all(Reply::text("busy", "text/plain", 503));
    tw::diag::Capture cap;
    auto r = load(sh_target(), KlinePeriod::Week, "week");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), tw::test::TENCENT_BARS);
    EXPECT_EQ(fakes.yahoo.request_count(), 0u);

    const auto log = fakes.tencent.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, "/appstock/app/fqkline/get?param=sh600519,week,,,500,qfq");
    EXPECT_EQ(log[0].header("referer"), hosts.tencent_stock_site);

    const auto events = kline_events(cap);
    // Order matters here: the warning about Eastmoney comes first, then the completion event
    // naming Tencent.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, tw::diag::Level::Warn);
    EXPECT_EQ(events[0].message, "primary kline source failed");
    std::vector<std::string> names;
    for (const auto& [k, v] : events[0].fields) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"source", "fallback", "code", "market", "period", "error"}));
    EXPECT_EQ(field(events[0], "source"), "eastmoney");
    EXPECT_EQ(field(events[0], "fallback"), "tencent");
    EXPECT_EQ(field(events[0], "error"), "东财K线请求失败: " + status_text(fakes.eastmoney, "503 Service Unavailable"));
    EXPECT_EQ(events[1].message, "kline fetch completed");
    EXPECT_EQ(field(events[1], "source"), "tencent");
    EXPECT_EQ(field(events[1], "fallback"), "true");
    EXPECT_EQ(field(events[1], "result_count"), std::to_string(tw::test::TENCENT_BARS));
}

TEST_F(KlineChain, AnIncompleteReplyMovesTheChainOn) {
    fakes.eastmoney_all(Reply::json(incomplete_eastmoney("1.600519")));
    tw::diag::Capture cap;
    auto r = load(sh_target(), KlinePeriod::Day);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), tw::test::TENCENT_BARS);
    const auto events = kline_events(cap);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(field(events[0], "error"), "东财K线完整性不足: raw=10 usable=7");

    // Tencent incomplete as well: the two-part text, and Yahoo is not asked for an A share.
    Json rows = tw::test::tencent_rows(tw::test::fake_bars(5), false);
    // Two of the five rows are cut to two values each, which leaves the usable=3 of raw=5 in the
    // text below.
    rows[1] = Json::array({"2015-01-06", "1"});
    rows[3] = Json::array({"2015-01-08", "1"});
    fakes.tencent_all(Reply::json(tw::test::tencent_kline_reply("sh600519", "qfqday", rows)));
    // Eastmoney still serves its incomplete reply from the first half, so both sources now fail in
    // a single load.
    r = load(sh_target(), KlinePeriod::Day);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "东财K线失败: 东财K线完整性不足: raw=10 usable=7; 腾讯回退失败: 腾讯K线完整性不足: raw=5 usable=3");
    EXPECT_EQ(fakes.yahoo.request_count(), 0u);
}

TEST_F(KlineChain, HongKongStopsAfterTencent) {
    // Eastmoney answers for another security; Tencent has no array for the period.
    fakes.eastmoney_all(Reply::json(
        tw::test::eastmoney_reply("116.09988", "klines", tw::test::eastmoney_rows(tw::test::fake_bars(20)))));
    // The security is present but holds only "qt", so the failure can name both arrays that were
    // looked for.
    fakes.tencent_all(Reply::json(R"({"code":0,"data":{"hk00700":{"qt":{}}}})"));
    auto r = load(hk_target(), KlinePeriod::Month, "month");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "东财K线失败: 东财K线响应证券身份不匹配; 腾讯回退失败: 腾讯K线响应缺少外盘数组month或兼容数组qfqmonth");
    EXPECT_EQ(fakes.yahoo.request_count(), 0u);
    const auto log = fakes.eastmoney.requests();
    ASSERT_EQ(log.size(), 1u);
    // Month maps to klt=103, and fqt is 0 for Hong Kong, where the A share request carries fqt=1.
    EXPECT_NE(log[0].target.find("secid=116.00700&klt=103&fqt=0&"), std::string::npos) << log[0].target;
    EXPECT_EQ(fakes.tencent.requests().at(0).target, "/appstock/app/fqkline/get?param=hk00700,month,,,500,qfq");
}

TEST_F(KlineChain, HongKongIntradayAsksTrendsThenMinute) {
    auto r = load(hk_target(), KlinePeriod::Intraday, "min");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), tw::test::SESSION_POINTS);
    ASSERT_EQ(fakes.eastmoney.request_count(), 1u);
    EXPECT_EQ(fakes.eastmoney.requests()[0].path, "/api/qt/stock/trends2/get");
    EXPECT_EQ(fakes.tencent.request_count(), 0u);

    // The first load left Tencent at zero requests, so the count of one below belongs to this
    // second load alone.
    fakes.eastmoney_all(Reply::json(R"({"rc":102,"data":null})"));
    r = load(hk_target(), KlinePeriod::Intraday, "min");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), tw::test::SESSION_POINTS);
    ASSERT_EQ(fakes.tencent.request_count(), 1u);
    EXPECT_EQ(fakes.tencent.requests()[0].target, "/appstock/app/minute/query?code=hk00700");
    // Session points are stamped in Beijing time: 09:30 on 2024-01-15 is 01:30 UTC.
    EXPECT_EQ(r->front().ts, 1705282200000);
    EXPECT_EQ(r->back().ts, 1705302000000);  // 15:00 Beijing
}

TEST_F(KlineChain, UsIntradayFailsWithoutARequest) {
    tw::diag::Capture cap;
    auto r = load(us_target(), KlinePeriod::Intraday, "intraday");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "美股分时K线暂不支持，仅支持day/week/month");
    // The refusal comes before any source is tried, which is why no warning or completion event is
    // expected either.
    EXPECT_EQ(fakes.total_requests(), 0u);
    EXPECT_TRUE(kline_events(cap).empty());
}

TEST_F(KlineChain, UsFallsBackToYahooWithoutAnEvent) {
    fakes.eastmoney_all(Reply::text("", "text/plain", 500));
    fakes.tencent_all(Reply::json("{}"));
    tw::diag::Capture cap;
    auto r = load(us_target(), KlinePeriod::Week, "weekly");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), tw::test::YAHOO_BARS);
    const auto log = fakes.yahoo.requests();
    ASSERT_EQ(log.size(), 1u);
    // The caller's "weekly" appears in neither request: the period decides, giving interval=1wk
    // here and "week" for Tencent.
    EXPECT_EQ(log[0].target, "/v8/finance/chart/AAPL?range=10y&interval=1wk&events=div%2Csplits");
    EXPECT_EQ(log[0].header("referer"), hosts.yahoo_site);
    EXPECT_EQ(fakes.tencent.requests().at(0).target, "/appstock/app/fqkline/get?param=usAAPL.OQ,week,,,500,qfq");
    // Only the Eastmoney warning: Yahoo's success has no event.
    const auto events = kline_events(cap);
    // Two sources failed but one event is expected: the Tencent failure on the way to Yahoo is not
    // reported either.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "primary kline source failed");
    // Yahoo bars are time-ordered epoch milliseconds of the chart's seconds.
    EXPECT_EQ(r->front().ts, tw::test::us_open_seconds("2015-01-05") * 1000);
}

TEST_F(KlineChain, UsThreePartFailure) {
    fakes.eastmoney_all(Reply::text("", "text/plain", 502));
    fakes.tencent_all(Reply::json("not json"));
    // The server answers under AAPL with a chart that names MSFT, so the reply is well formed and
    // only the identity check can reject it.
    fakes.yahoo_symbol("AAPL", Reply::json(tw::test::yahoo_chart_reply("MSFT", tw::test::fake_bars(3))));
    auto r = load(us_target(), KlinePeriod::Day);
    ASSERT_FALSE(r);
    const std::string em = "东财K线请求失败: " + status_text(fakes.eastmoney, "502 Bad Gateway");
    const std::string prefix = "东财K线失败: " + em + "; 腾讯回退失败: 腾讯K线响应解析失败: ";
    // Only the start and the end of the text are pinned. Between them stands the JSON parser's own
    // message, whose wording is left open.
    ASSERT_TRUE(r.error().starts_with(prefix)) << r.error();
    EXPECT_TRUE(r.error().ends_with("; Yahoo回退失败: Yahoo chart响应证券身份不匹配: expected=AAPL actual=MSFT"))
        << r.error();
}

TEST_F(KlineChain, MissingProviderIdFailsThatSourceOnly) {
    // A us asset without Tencent ids: the Tencent step fails on the id and Yahoo still runs.
    auto target = us_target();
    // Without the ids there is no code to put in a Tencent request, hence the zero request count
    // below, while the chain goes on to Yahoo.
    target.asset.provider_ids.tencent.reset();
    fakes.eastmoney_all(Reply::text("", "text/plain", 500));
    fakes.yahoo_symbol("AAPL", Reply::text("", "text/plain", 404));
    auto r = load(target, KlinePeriod::Month);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("; 腾讯回退失败: missing provider id: market=us symbol=AAPL source=Tencent purpose=Kline; "
                             "Yahoo回退失败: YahooK线请求失败: HTTP status client error (404 Not Found)"),
              std::string::npos)
        << r.error();
    EXPECT_EQ(fakes.tencent.request_count(), 0u);
    EXPECT_EQ(fakes.yahoo.request_count(), 1u);
}

TEST_F(KlineChain, DotOnlySymbolStaysInTheChartPath) {
    ResolvedAsset target{
        ".", {"us", ".", "stock", std::nullopt, "USD", {"105..", std::nullopt, std::nullopt}}, Market::Us};
    fakes.eastmoney_all(Reply::text("", "text/plain", 500));
    // A path segment of a single dot is dropped when a URL is normalised, so the symbol has to
    // travel as %2E, and the fake is registered under that form. The asset has no Tencent ids, so
    // that step cannot answer first.
    fakes.yahoo_symbol("%2E", Reply::json(tw::test::yahoo_chart_reply(".", tw::test::fake_bars(4))));
    auto r = load(target, KlinePeriod::Day);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 4u);
    EXPECT_EQ(fakes.yahoo.requests().at(0).path, "/v8/finance/chart/%2E");
}

// Either of the two equal 1200 ms timers may end a hanging request: the outer deadline (no error text) or the
// client's own timeout (the client's text after a colon).
bool is_deadline_text(const std::string& text, const std::string& label) {
    const std::string lead = label + "K线请求超过1200ms";
    // The colon and space keep the longer form strict: other text straight after the 1200ms does
    // not match.
    return text == lead || text.starts_with(lead + ": ");
}

TEST_F(KlineChain, EachSourceHasItsOwnDeadline) {
    fakes.eastmoney_all(Reply::hang_up());
    tw::diag::Capture cap;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = load(sh_target(), KlinePeriod::Day);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), tw::test::TENCENT_BARS);
    // One deadline of 1200 ms less 50 ms of slack for timer differences. The upper bound leaves
    // room for Tencent's answer and a slow machine.
    EXPECT_GE(took, 1150ms);
    EXPECT_LT(took, 2500ms);
    const auto events = kline_events(cap);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(is_deadline_text(field(events[0], "error"), "东财")) << field(events[0], "error");
    // The elapsed time covers the whole chain, not just the source that answered, so Eastmoney's
    // wait is part of it.
    EXPECT_GE(std::stoll(field(events[1], "elapsed_ms")), 1150);
}

TEST_F(KlineChain, ThreeHangingSourcesEndAfterThreeDeadlines) {
    fakes.eastmoney_all(Reply::hang_up());
    fakes.tencent_all(Reply::hang_up());
    fakes.yahoo_symbol("AAPL", Reply::hang_up());
    const auto t0 = std::chrono::steady_clock::now();
    auto r = load(us_target(), KlinePeriod::Day);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r);
    // Three deadlines in a row make 3600 ms; the bound is 3 * 1150. Sources asked in parallel
    // would end far sooner.
    EXPECT_GE(took, 3450ms);
    EXPECT_LT(took, 5500ms);
    const std::string& e = r.error();
    // The two separators cut the text into one part per source. The offsets are used only after
    // the check below has ruled out npos.
    const auto t = e.find("; 腾讯回退失败: ");
    const auto y = e.find("; Yahoo回退失败: ");
    ASSERT_TRUE(e.starts_with("东财K线失败: ") && t != std::string::npos && y != std::string::npos) << e;
    // find() and size() both count bytes, so the arithmetic holds for the Chinese text: the part
    // starts after the lead and is `t` minus the lead's size long.
    EXPECT_TRUE(is_deadline_text(e.substr(std::string("东财K线失败: ").size(), t - std::string("东财K线失败: ").size()),
                                 "东财"))
        << e;
    EXPECT_TRUE(is_deadline_text(
        e.substr(t + std::string("; 腾讯回退失败: ").size(), y - t - std::string("; 腾讯回退失败: ").size()), "腾讯"))
        << e;
    EXPECT_TRUE(is_deadline_text(e.substr(y + std::string("; Yahoo回退失败: ").size()), "Yahoo")) << e;
}

}  // namespace
