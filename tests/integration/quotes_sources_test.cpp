// The four web quote sources against their loopback fakes: request details, reply charsets, failure texts and the
// 1.2 s deadline.
#include <gtest/gtest.h>

#include <functional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fakes/run_awaitable.hpp"
#include "fakes/quote_fakes.hpp"
#include "market/market_state.hpp"
#include "market/quotes/eastmoney_quotes.hpp"
#include "market/quotes/sina_quotes.hpp"
#include "market/quotes/tencent_quotes.hpp"
#include "market/quotes/yahoo_quotes.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace tw::market;
using namespace tw::market::quotes;
namespace fk = tw::test;
using fk::FakeSource;
using Clock = std::chrono::steady_clock;

using tw::test::run;

// Calls the four web quote fetchers directly, without source selection, against loopback fakes
// that record each request and reply as scripted. A test sets the reply, runs one fetch to its
// end, then checks the quotes or error text and the logged path, query and Referer. Logs
// accumulate within a test, so the order of fetches matters wherever an entry is picked by index
// or from the end. Some tests overwrite a host in the shared endpoints to provoke address errors,
// and later fetches in the same test see that change.
class QuoteSources : public ::testing::Test {
protected:
    QuoteSources() {
        for (auto s : {fk::moutai(), fk::ping_an(), fk::nuosi_bj(), fk::tencent_hk(), fk::apple_us()}) fakes.add(s);
    }
    fk::QuoteFakes fakes;
    tw::net::Endpoints hosts = fakes.endpoints();
    tw::net::HttpClient client = tw::net::HttpClient::create(quote_client_options()).value();
    // Supplies the expected Referer values: requests go to loopback, but the header must still
    // name the real site.
    const tw::net::Endpoints defaults = tw::net::Endpoints::defaults();

    // The order matters: tests compare both the ids in the request and the returned quotes with
    // it.
    std::vector<ResolvedAsset> all_markets() const {
        return {fk::target_of(fk::moutai()), fk::target_of(fk::ping_an()), fk::target_of(fk::tencent_hk()),
                fk::target_of(fk::apple_us())};
    }
    // Rebuilds the address as it appears in the client's error texts, so expected messages need no
    // fixed port.
    std::string url_of(const fk::FakeRequest& r) { return fakes.server().base_url() + r.target; }
};

std::vector<std::string> codes_of(const std::vector<Quote>& quotes) {
    std::vector<std::string> out;
    for (const auto& q : quotes) out.push_back(q.market + q.code);
    return out;
}

TEST_F(QuoteSources, EastmoneyOneRequestForTheWholeBatch) {
    auto r = run(fetch_eastmoney_quotes(client, all_markets(), hosts));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(codes_of(*r), (std::vector<std::string>{"sh600519", "sz000001", "hk00700", "usAAPL"}));
    auto log = fakes.requests(FakeSource::Eastmoney);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].path, "/em/api/qt/ulist.np/get");
    // The secids are the targets in order, each with a market number: 1 for sh600519, 0 for
    // sz000001, 116 for hk00700 and 105 for AAPL. Their commas are percent-encoded as %2C.
    EXPECT_EQ(log[0].query,
              "fltt=2&invt=2&secids=1.600519%2C0.000001%2C116.00700%2C105.AAPL"
              "&fields=f2%2Cf3%2Cf4%2Cf5%2Cf6%2Cf8%2Cf12%2Cf13%2Cf14%2Cf15%2Cf16%2Cf17%2Cf18%2Cf124");
    EXPECT_EQ(log[0].header("referer"), defaults.eastmoney_quote_site);

    // No targets: no request.
    auto none = run(fetch_eastmoney_quotes(client, {}, hosts));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Still the one request from above, so the empty list was answered without asking the server.
    EXPECT_EQ(fakes.requests(FakeSource::Eastmoney).size(), 1u);
}

TEST_F(QuoteSources, EastmoneyFailureTexts) {
    fakes.set(FakeSource::Eastmoney, {.status = 502});
    auto r = run(fetch_eastmoney_quotes(client, all_markets(), hosts));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "东财行情请求失败: HTTP status server error (502 Bad Gateway) for url (" +
                             url_of(fakes.requests(FakeSource::Eastmoney).back()) + ")");

    // set replaces the whole script, so the 502 is gone and the fetch gets as far as parsing the
    // body.
    fakes.set(FakeSource::Eastmoney, {.body = "<html>busy</html>"});
    r = run(fetch_eastmoney_quotes(client, all_markets(), hosts));
    ASSERT_FALSE(r);
    // Only the prefix is fixed; what follows comes from the parser.
    EXPECT_TRUE(r.error().starts_with("东财行情响应解析失败: ")) << r.error();

    fakes.set(FakeSource::Eastmoney, {.body = R"({"rc":0,"data":null})"});
    EXPECT_EQ(run(fetch_eastmoney_quotes(client, all_markets(), hosts)).error(), "东财行情响应data/diff为空");

    // Rows only for securities that were not asked.
    fakes.set(FakeSource::Eastmoney, {.body = fk::eastmoney_reply({fk::eastmoney_row(fk::csi300_etf())})});
    EXPECT_EQ(run(fetch_eastmoney_quotes(client, all_markets(), hosts)).error(),
              "东财行情响应未包含匹配且有效的请求证券");

    // The address is checked before anything is sent, so the request count must stay the same.
    hosts.eastmoney_push = "bad host";
    const auto before = fakes.server().request_count();
    r = run(fetch_eastmoney_quotes(client, all_markets(), hosts));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("东财行情地址无效: ")) << r.error();
    EXPECT_EQ(fakes.server().request_count(), before);
}

TEST_F(QuoteSources, TencentRequestAndCharsets) {
    // Whether the charset is labelled GBK, unlabelled, without a header or labelled UTF-8, the
    // same Chinese names must come out. A wrong decoding would still pass the code check, since
    // codes are ASCII.
    for (auto charset : {fk::TextCharset::GbkLabelled, fk::TextCharset::GbkUnlabelled, fk::TextCharset::GbkNoHeader,
                         fk::TextCharset::Utf8Labelled}) {
        fakes.set(FakeSource::Tencent, {.charset = charset});
        auto r = run(fetch_tencent_quotes(client, all_markets(), hosts));
        ASSERT_TRUE(r) << r.error();
        // ASSERT, not EXPECT, because the lines below index into the result.
        ASSERT_EQ(codes_of(*r), (std::vector<std::string>{"sh600519", "sz000001", "hk00700", "usAAPL"}));
        EXPECT_EQ((*r)[0].name, "贵州茅台") << static_cast<int>(charset);
        EXPECT_EQ((*r)[2].name, "腾讯控股") << static_cast<int>(charset);
    }
    auto log = fakes.requests(FakeSource::Tencent);
    ASSERT_EQ(log.size(), 4u);
    // Tencent takes the list inside the path, which is why the query is empty. The us symbol gets
    // the prefix r_us, while hk keeps its plain form.
    EXPECT_EQ(log[0].path, "/qt/q=sh600519,sz000001,hk00700,r_usAAPL");
    EXPECT_EQ(log[0].query, "");
    EXPECT_EQ(log[0].header("referer"), defaults.tencent_stock_site);
}

TEST_F(QuoteSources, TencentFailuresAndEmptyReplies) {
    // A reply without usable statements is an empty success.
    fakes.set(FakeSource::Tencent, {.body = "v_pv_none_match=\"1\";\n"});
    auto r = run(fetch_tencent_quotes(client, all_markets(), hosts));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());

    fakes.set(FakeSource::Tencent, {.status = 503});
    r = run(fetch_tencent_quotes(client, {fk::target_of(fk::ping_an())}, hosts));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "腾讯行情请求失败: HTTP status server error (503 Service Unavailable) for url (" +
                             url_of(fakes.requests(FakeSource::Tencent).back()) + ")");

    // Connection refused.
    hosts.tencent_quote = "http://127.0.0.1:1";
    r = run(fetch_tencent_quotes(client, {fk::target_of(fk::ping_an())}, hosts));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("腾讯行情请求失败: ")) << r.error();
}

TEST_F(QuoteSources, SinaRequestAndCharsets) {
    // Uses the bj stock instead of the foreign markets, because Sina's hk and us lines yield no
    // quotes.
    const std::vector<ResolvedAsset> targets = {fk::target_of(fk::moutai()), fk::target_of(fk::ping_an()),
                                                fk::target_of(fk::nuosi_bj())};
    for (auto charset : {fk::TextCharset::GbkLabelled, fk::TextCharset::GbkUnlabelled, fk::TextCharset::GbkNoHeader,
                         fk::TextCharset::Utf8Labelled}) {
        fakes.set(FakeSource::Sina, {.charset = charset});
        auto r = run(fetch_sina_quotes(client, targets, hosts));
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(codes_of(*r), (std::vector<std::string>{"sh600519", "sz000001", "bj430047"}));
        EXPECT_EQ((*r)[1].name, "平安银行") << static_cast<int>(charset);
        EXPECT_EQ((*r)[2].name, "诺思兰德") << static_cast<int>(charset);
    }
    auto log = fakes.requests(FakeSource::Sina);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].path, "/sina/list=sh600519,sz000001,bj430047");
    EXPECT_EQ(log[0].header("referer"), defaults.sina_finance_site);

    // hk and us targets with Sina ids: asked, and ignored in the reply.
    auto foreign =
        run(fetch_sina_quotes(client, {fk::target_of(fk::tencent_hk()), fk::target_of(fk::apple_us())}, hosts));
    ASSERT_TRUE(foreign) << foreign.error();
    EXPECT_TRUE(foreign->empty());
    // Sina has its own ids: rt_ before the hk code, and gb_ with the us symbol in lower case.
    EXPECT_EQ(fakes.requests(FakeSource::Sina).back().path, "/sina/list=rt_hk00700,gb_aapl");

    // A us target without a Sina id fails before any request.
    const auto before = fakes.server().request_count();
    auto missing =
        run(fetch_sina_quotes(client, {fk::target_of(fk::moutai()), fk::target_of(fk::apple_us(), false)}, hosts));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing provider id: market=us symbol=AAPL source=Sina purpose=Quote");
    EXPECT_EQ(fakes.server().request_count(), before);
}

TEST_F(QuoteSources, YahooOneRequestPerSymbol) {
    fk::FakeSecurity msft = fk::apple_us();
    msft.code = "MSFT";
    msft.name = "Microsoft Corporation";
    fakes.add(msft);
    fk::FakeSecurity dots = fk::apple_us();
    // A symbol made of two dots tests the URL building: unescaped it would be a parent-directory
    // segment.
    dots.code = "..";
    fakes.add(dots);
    const std::vector<ResolvedAsset> targets = {fk::target_of(msft), fk::target_of(fk::apple_us()),
                                                fk::target_of(dots, false)};
    auto r = run(fetch_yahoo_quotes(client, targets, hosts));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(codes_of(*r), (std::vector<std::string>{"usMSFT", "usAAPL", "us.."}));
    EXPECT_EQ((*r)[0].name, "Microsoft Corporation");
    auto log = fakes.requests(FakeSource::Yahoo);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].path, "/yahoo/v8/finance/chart/MSFT");
    EXPECT_EQ(log[0].query, "range=5d&interval=1d");
    EXPECT_EQ(log[0].header("referer"), defaults.yahoo_site);
    EXPECT_EQ(log[1].path, "/yahoo/v8/finance/chart/AAPL");
    // The dots must arrive encoded. A raw ".." would be resolved as a path segment and remove
    // "chart" from the address.
    EXPECT_EQ(log[2].path, "/yahoo/v8/finance/chart/%2E%2E");
    // Strictly one after the other.
    EXPECT_LT(log[0].received_at, log[1].received_at);
}

TEST_F(QuoteSources, YahooFailures) {
    // Any target of another market: refused before any request.
    auto r = run(fetch_yahoo_quotes(client, {fk::target_of(fk::apple_us()), fk::target_of(fk::moutai())}, hosts));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Yahoo行情仅支持美股");
    EXPECT_EQ(fakes.server().request_count(), 0u);

    // The second symbol fails: the first quote alone.
    fk::FakeSecurity gone = fk::apple_us();
    // This code was not added to the fakes, so Yahoo's fake answers 404 for it.
    gone.code = "GONE";
    r = run(fetch_yahoo_quotes(client, {fk::target_of(fk::apple_us()), fk::target_of(gone)}, hosts));
    ASSERT_TRUE(r) << r.error();
    // One quote is enough for success, and the failure of the other symbol is dropped from the
    // result.
    EXPECT_EQ(codes_of(*r), (std::vector<std::string>{"usAAPL"}));

    // A reply naming another symbol, and a 404: both fail, joined.
    fk::FakeSecurity other = fk::apple_us();
    other.code = "OTHER";
    fakes.add(FakeSource::Yahoo, fk::apple_us());
    // A fixed body answers any symbol with AAPL's chart. The fetcher must compare the symbol in
    // the reply with the one it asked for, or AAPL's price would be returned as OTHER's.
    fakes.set(FakeSource::Yahoo, {.body = fk::yahoo_chart_reply(fk::apple_us())});
    r = run(fetch_yahoo_quotes(client, {fk::target_of(other)}, hosts));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Yahoo行情失败: OTHER: Yahoo chart响应证券身份不匹配: expected=OTHER actual=AAPL");

    // An empty script removes the fixed body, so unknown symbols get 404 again.
    fakes.set(FakeSource::Yahoo, {});
    r = run(fetch_yahoo_quotes(client, {fk::target_of(gone), fk::target_of(other)}, hosts));
    ASSERT_FALSE(r);
    const auto log = fakes.requests(FakeSource::Yahoo);
    // Symbols are fetched in order, so the last two log entries are GONE and then OTHER.
    const std::string gone_url = url_of(log[log.size() - 2]);
    const std::string other_url = url_of(log.back());
    EXPECT_EQ(r.error(),
              "Yahoo行情失败: GONE: Yahoo行情请求失败: HTTP status client error (404 Not Found) for url (" + gone_url +
                  "); OTHER: Yahoo行情请求失败: HTTP status client error (404 Not Found) for url (" + other_url + ")");

    auto none = run(fetch_yahoo_quotes(client, {}, hosts));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    hosts.yahoo_query = "no scheme";
    r = run(fetch_yahoo_quotes(client, {fk::target_of(fk::apple_us())}, hosts));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Yahoo行情地址无效: ")) << r.error();
    // This parses as a URL, unlike the address before it, but has no hierarchical path to which a
    // symbol could be appended, hence the different error.
    hosts.yahoo_query = "mailto:quotes";
    EXPECT_EQ(run(fetch_yahoo_quotes(client, {fk::target_of(fk::apple_us())}, hosts)).error(),
              "Yahoo行情地址无法追加symbol");
}

// A hanging source ends within about one deadline, with the deadline text or the client's timeout text.
TEST_F(QuoteSources, HangingSourcesEndAtTheDeadline) {
    for (auto source : {FakeSource::Eastmoney, FakeSource::Tencent, FakeSource::Sina, FakeSource::Yahoo})
        fakes.set(source, {.hang = true});
    struct Case {
        const char* label;
        // Stores a function that makes the awaitable, so each fetch is created only when its case
        // runs. The lambdas capture by reference, and the targets they use must outlive the loop.
        std::function<asio::awaitable<QuotesResult>()> fetch;
        // Selects the expected text when the client's own timeout fires first: Tencent and Sina
        // name the 1200 ms limit, the other two report a failed request.
        bool text_road;
    };
    const std::vector<ResolvedAsset> a_share = {fk::target_of(fk::moutai())};
    const std::vector<ResolvedAsset> us = {fk::target_of(fk::apple_us())};
    const Case cases[] = {
        {"东财", [&] { return fetch_eastmoney_quotes(client, a_share, hosts); }, false},
        {"腾讯", [&] { return fetch_tencent_quotes(client, a_share, hosts); }, true},
        {"新浪", [&] { return fetch_sina_quotes(client, a_share, hosts); }, true},
        {"Yahoo", [&] { return fetch_yahoo_quotes(client, us, hosts); }, false},
    };
    for (const auto& c : cases) {
        const auto t0 = Clock::now();
        auto r = run(c.fetch());
        const auto elapsed = Clock::now() - t0;
        ASSERT_FALSE(r) << c.label;
        std::string error = r.error();
        // Yahoo wraps each failure with the symbol. Removing that prefix lets the same comparison
        // serve the four sources.
        if (std::string(c.label) == "Yahoo") {
            ASSERT_TRUE(error.starts_with("Yahoo行情失败: AAPL: ")) << error;
            error = error.substr(std::string("Yahoo行情失败: AAPL: ").size());
        }
        const std::string deadline = std::string(c.label) + "行情请求超过1200ms";
        const std::string client_timeout =
            std::string(c.label) + (c.text_road ? "行情请求超过1200ms: " : "行情请求失败: ");
        // Two timeouts of about the same length compete, and either may win, so both texts are
        // accepted.
        EXPECT_TRUE(error == deadline || error.starts_with(client_timeout)) << error;
        // One 1200 ms deadline with 50 ms of tolerance; the limit of 2000 ms would catch a second
        // wait of the same length.
        EXPECT_GE(elapsed, 1150ms) << c.label;
        EXPECT_LT(elapsed, 2000ms) << c.label;
    }
}

}  // namespace
