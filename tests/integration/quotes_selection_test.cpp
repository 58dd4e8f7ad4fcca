// Source selection against the loopback fakes: source names, the automatic chain, the TDX road (over a scripted
// TDX fetch), ordering, and the diagnostic events.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <map>
#include <memory>
#include <mutex>

#include "fakes/run_awaitable.hpp"
#include "fakes/quote_fakes.hpp"
#include "market/market_state.hpp"
#include "market/quotes/quote_selection.hpp"
#include "util/diag.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace tw::market;
using namespace tw::market::quotes;
namespace fk = tw::test;
using fk::FakeSource;
using Clock = std::chrono::steady_clock;

using tw::test::run;

// Runs source selection end to end: each test scripts the fakes, calls load(), and checks the
// returned quotes or error text, the requests the fakes logged, and the captured diagnostic
// events. load() ties the parts together by handing load_quotes_from_source a client, the loopback
// endpoints and the scripted TDX function. Scripts, request logs and events belong to the fixture,
// so they build up over several loads within one test. A script must be in place before the load
// it is meant for, and the expected URLs are read from the request log after it.
std::vector<std::string> codes_of(const std::vector<Quote>& quotes) {
    std::vector<std::string> out;
    for (const auto& q : quotes) out.push_back(q.market + q.code);
    return out;
}

// Gives targets the same market-plus-code form as quotes, so what TDX was asked for can be
// compared with plain strings such as "sz000001".
std::vector<std::string> codes_of(const std::vector<ResolvedAsset>& targets) {
    std::vector<std::string> out;
    for (const auto& t : targets) out.push_back(std::string(market_text(t.market)) + t.code);
    return out;
}

// A scripted TDX fetch: records each call and answers with quotes, a failure, or a hang.
struct ScriptedTdx {
    // Held through a shared_ptr so that a fetch still suspended after its caller gave up keeps
    // valid state, whatever happens to the ScriptedTdx object.
    struct State {
        std::mutex mu;
        std::vector<std::vector<ResolvedAsset>> calls;
        // The default is a successful but empty answer, which selection treats differently from an
        // error: see the two halves of TdxFailureOrEmptyAnswerAsksSinaForEverything.
        QuotesResult answer = std::vector<Quote>{};
        bool hang = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    // Static, with both parameters by value: the coroutine frame then owns all it needs and does
    // not depend on the ScriptedTdx or the lambda that started it.
    static asio::awaitable<QuotesResult> fetch(std::shared_ptr<State> s, std::vector<ResolvedAsset> targets) {
        bool hang;
        QuotesResult answer;
        {
            // The block ends the lock before the first co_await. A std::mutex held across a
            // suspension would block calls() and might be unlocked on another thread.
            std::lock_guard lk(s->mu);
            s->calls.push_back(targets);
            hang = s->hang;
            // Copied, not moved out, so one scripted answer serves several loads in a row.
            answer = s->answer;
        }
        if (hang) {
            // Ten seconds is far beyond the 1200 ms that TdxDeadline expects, so the deadline ends
            // the wait and the answer below is not reached in time.
            asio::steady_timer timer(co_await asio::this_coro::executor, 10s);
            co_await timer.async_wait(asio::use_awaitable);
        }
        co_return answer;
    }
    TdxFetch fn() const {
        // The lambda is a plain function that returns the coroutine, not a coroutine itself. fetch
        // receives its own copy of the pointer, so the lambda may be destroyed while the fetch is
        // suspended.
        return [s = state](std::vector<ResolvedAsset> targets) { return fetch(s, std::move(targets)); };
    }
    // Returns a copy made under the lock, so the caller can index it freely while the log may
    // still grow.
    std::vector<std::vector<ResolvedAsset>> calls() const {
        std::lock_guard lk(state->mu);
        return state->calls;
    }
};

Quote tdx_quote(const ResolvedAsset& t, double price) {
    Quote q;
    q.market = std::string(market_text(t.market));
    q.code = t.code;
    q.price = price;
    // The marker lets a test tell which road delivered a quote once TDX and Sina results are
    // merged.
    q.source = "tdx-kiln";
    return q;
}

// Returns the first match as a pointer into the given vector, or nullptr. The vector must outlive
// the pointer, so callers keep capture.events() in a local instead of passing the temporary.
const tw::diag::Event* find_event(const std::vector<tw::diag::Event>& events, std::string_view message) {
    for (const auto& e : events)
        if (e.message == message) return &e;
    return nullptr;
}

// For lookups by name, where field order does not matter. Tests that check the exact fields and
// their order compare Event::fields directly. Indexing an absent key yields an empty string, so
// absence has to be tested with contains().
std::map<std::string, std::string> fields_of(const tw::diag::Event& e) { return {e.fields.begin(), e.fields.end()}; }

// Starts from the Moutai record to keep its sh market, then takes code 000001. Ping An has the
// same code on sz, so only the market prefix separates sh000001 from sz000001.
fk::FakeSecurity sh_index() {
    fk::FakeSecurity s = fk::moutai();
    s.code = "000001";
    s.name = "上证指数";
    s.price = 2950.12, s.prev_close = 2954.00, s.open = 2951.0, s.high = 2960.0, s.low = 2940.0;
    return s;
}

// GoogleTest builds a new fixture for each test, so nothing carries over between tests. Within a
// test the logs do accumulate, which is why some checks compare against a count taken earlier or
// search events by message.
class QuoteSelection : public ::testing::Test {
protected:
    QuoteSelection() {
        // The CSI 300 fund is deliberately not in this list, so a test that asks for it gets no
        // quote from the fakes.
        for (auto s : {fk::moutai(), fk::ping_an(), fk::nuosi_bj(), fk::tencent_hk(), fk::apple_us(), sh_index()})
            fakes.add(s);
    }
    // An input_count of 0 stands for the number of targets. A test passes another value to show
    // that the event reports the caller's count, not one derived from the targets.
    QuotesResult load(std::vector<ResolvedAsset> targets, std::optional<std::string> source,
                      std::size_t input_count = 0) {
        // Must be read before targets is moved into the call below.
        if (input_count == 0) input_count = targets.size();
        return run(load_quotes_from_source(QuoteRoad{client, hosts, tdx.fn()}, std::move(targets), input_count,
                                           std::move(source)));
    }
    // Takes the URL from the latest request logged for the source, so call it only after the load
    // under test; with an empty log, back() would be undefined. The wording fits 5xx replies, and
    // the 404 case spells out its "client error" text itself.
    std::string status_text(FakeSource source, int status, const std::string& reason) {
        return "HTTP status server error (" + std::to_string(status) + " " + reason + ") for url (" +
               fakes.server().base_url() + fakes.requests(source).back().target + ")";
    }

    // Declared before hosts because members are initialised in declaration order and hosts is
    // built from it.
    fk::QuoteFakes fakes;
    tw::net::Endpoints hosts = fakes.endpoints();
    // value() throws if the client cannot be created, so the test fails during set-up instead of
    // running without a client.
    tw::net::HttpClient client = tw::net::HttpClient::create(quote_client_options()).value();
    ScriptedTdx tdx;
    tw::diag::Capture capture;
};

TEST_F(QuoteSelection, SourceNames) {
    fakes.add(FakeSource::Eastmoney, fk::moutai());
    const std::vector<ResolvedAsset> one = {fk::target_of(fk::moutai())};
    struct Case {
        std::optional<std::string> source;
        FakeSource asked;
    };
    // Names are matched without regard to case and after trimming, including the ideographic space
    // U+3000. An absent name means the automatic chain, which asks Eastmoney first.
    const Case cases[] = {
        {std::nullopt, FakeSource::Eastmoney}, {" AUTO\u3000", FakeSource::Eastmoney},
        {"EastMoney", FakeSource::Eastmoney},  {"tencent", FakeSource::Tencent},
        {" Sina ", FakeSource::Sina},
    };
    for (const auto& c : cases) {
        // The log keeps growing over the cases: Eastmoney is asked by the first three, so only the
        // difference of one shows that this case asked it.
        const auto before = fakes.requests(c.asked).size();
        auto r = load(one, c.source);
        ASSERT_TRUE(r) << c.source.value_or("(absent)") << ": " << r.error();
        EXPECT_EQ(codes_of(*r), (std::vector<std::string>{"sh600519"}));
        EXPECT_EQ(fakes.requests(c.asked).size(), before + 1) << c.source.value_or("(absent)");
    }
    // Uses a us target because Yahoo refuses other markets.
    EXPECT_EQ(load({fk::target_of(fk::apple_us())}, "YAHOO")->size(), 1u);

    // Both counts are taken here to show that a refused name sends no request and emits no event,
    // not even "quote fetch failed".
    const auto events_before = capture.events().size();
    const auto requests_before = fakes.server().request_count();
    EXPECT_EQ(load(one, "Foo").error(), "不支持的行情源: foo");
    // The name is checked before the targets: an unknown source fails even with an empty list,
    // while a known one succeeds, as NoTargetsAskNothing shows.
    EXPECT_EQ(load({}, "Foo").error(), "不支持的行情源: foo");
    EXPECT_EQ(load(one, "").error(), "不支持的行情源: ");
    // A name of nothing but whitespace is refused after trimming. It does not count as absent, so
    // it does not select the automatic chain.
    EXPECT_EQ(load(one, " \t").error(), "不支持的行情源: ");
    // The text is taken as one name; a comma does not make a list of sources.
    EXPECT_EQ(load(one, "auto,tencent").error(), "不支持的行情源: auto,tencent");
    EXPECT_EQ(capture.events().size(), events_before);
    EXPECT_EQ(fakes.server().request_count(), requests_before);
}

TEST_F(QuoteSelection, NoTargetsAskNothing) {
    for (const char* source : {"auto", "eastmoney", "tencent", "sina", "yahoo", "tdx"}) {
        // Three inputs but no targets: the event must still report input_count 3 beside a
        // result_count of 0.
        auto r = load({}, source, 3);
        ASSERT_TRUE(r) << source;
        EXPECT_TRUE(r->empty());
        auto events = capture.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().message, "quote fetch completed");
        EXPECT_EQ(events.back().level, tw::diag::Level::Info);
        EXPECT_EQ(events.back().target, "market::quote");
        auto f = fields_of(events.back());
        EXPECT_EQ(f["source"], source);
        EXPECT_EQ(f["input_count"], "3");
        EXPECT_EQ(f["request_count"], "0");
        EXPECT_EQ(f["result_count"], "0");
        // For tdx this also separates an empty list from a list without TDX candidates. The latter
        // goes to Sina and reports fallback as true.
        EXPECT_EQ(f["fallback"], "false");
    }
    EXPECT_EQ(fakes.server().request_count(), 0u);
    EXPECT_TRUE(tdx.calls().empty());
}

TEST_F(QuoteSelection, AutoChainAsksEachStageForWhatIsStillMissing) {
    fakes.add(FakeSource::Eastmoney, fk::moutai());  // Eastmoney knows only the sh stock
    // The target order is the reverse of the arrival order: Eastmoney delivers the second target
    // first, and Tencent fills in the first one later.
    auto r = load({fk::target_of(fk::ping_an()), fk::target_of(fk::moutai())}, std::nullopt, 5);
    ASSERT_TRUE(r) << r.error();
    // The sz quote arrived later but is listed first, as asked.
    EXPECT_EQ(codes_of(*r), (std::vector<std::string>{"sz000001", "sh600519"}));
    EXPECT_EQ((*r)[0].source, "tencent-kiln");
    EXPECT_EQ((*r)[1].source, "eastmoney-kiln");
    ASSERT_EQ(fakes.requests(FakeSource::Tencent).size(), 1u);
    // Tencent is asked for the gap alone; sh600519 was already answered and must not be requested
    // again.
    EXPECT_EQ(fakes.requests(FakeSource::Tencent)[0].path, "/qt/q=sz000001");
    // With both targets answered the chain stops, so the later stages see no request.
    EXPECT_TRUE(fakes.requests(FakeSource::Yahoo).empty());
    EXPECT_TRUE(fakes.requests(FakeSource::Sina).empty());

    auto events = capture.events();
    // One load of the automatic chain gives one event for the whole chain, however many stages it
    // needed.
    ASSERT_EQ(events.size(), 1u);
    auto f = fields_of(events[0]);
    EXPECT_EQ(events[0].message, "quote fetch completed");
    EXPECT_EQ(f["source"], "auto");
    EXPECT_EQ(f["input_count"], "5");
    EXPECT_EQ(f["request_count"], "2");
    EXPECT_EQ(f["result_count"], "2");
    EXPECT_EQ(f["fallback"], "true");
    // Only the presence is checked, since the value varies from run to run.
    EXPECT_TRUE(f.contains("elapsed_ms"));
}

TEST_F(QuoteSelection, AutoChainOnlyEastmoneyWhenItAnswersEverything) {
    auto r =
        load({fk::target_of(fk::ping_an()), fk::target_of(fk::tencent_hk()), fk::target_of(fk::apple_us())}, "auto");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(codes_of(*r), (std::vector<std::string>{"sz000001", "hk00700", "usAAPL"}));
    // A single request covers sz, hk and us together, so a complete first answer ends the chain
    // and fallback stays false.
    EXPECT_EQ(fakes.server().request_count(), 1u);
    EXPECT_EQ(fields_of(capture.events().back())["fallback"], "false");
}

TEST_F(QuoteSelection, AutoChainJoinsTheStageFailures) {
    // Three different statuses, so each part of the joined error can be traced to its own stage.
    fakes.set(FakeSource::Eastmoney, {.status = 500});
    fakes.set(FakeSource::Tencent, {.status = 502});
    fakes.set(FakeSource::Sina, {.status = 503});
    auto r = load({fk::target_of(fk::moutai()), fk::target_of(fk::ping_an()), fk::target_of(fk::nuosi_bj())}, "auto");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "自动行情获取失败: 东财: 东财行情请求失败: " +
                             status_text(FakeSource::Eastmoney, 500, "Internal Server Error") +
                             "; 腾讯: 腾讯行情请求失败: " + status_text(FakeSource::Tencent, 502, "Bad Gateway") +
                             "; 新浪: 新浪行情请求失败: " + status_text(FakeSource::Sina, 503, "Service Unavailable"));
    // The Yahoo stage had no candidate.
    EXPECT_TRUE(fakes.requests(FakeSource::Yahoo).empty());
    // No earlier stage delivered anything, so the last stage still receives the three targets in
    // the order asked.
    EXPECT_EQ(fakes.requests(FakeSource::Sina).back().path, "/sina/list=sh600519,sz000001,bj430047");

    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "quote fetch failed");
    EXPECT_EQ(events[0].level, tw::diag::Level::Warn);
    auto f = fields_of(events[0]);
    EXPECT_EQ(f["fallback"], "true");
    // The event carries the same text the caller receives, so a change to the joined message shows
    // in both places.
    EXPECT_EQ(f["error"], r.error());
    EXPECT_EQ(f["request_count"], "3");
    EXPECT_FALSE(f.contains("result_count"));
}

TEST_F(QuoteSelection, AutoChainUsWithoutTencentIdsGoesToYahoo) {
    fakes.set(FakeSource::Eastmoney, {.status = 500});
    // The false argument leaves out the target's Tencent id, so that stage has nothing to ask for
    // and the chain moves on to Yahoo.
    auto r = load({fk::target_of(fk::apple_us(), false)}, "auto");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(codes_of(*r), (std::vector<std::string>{"usAAPL"}));
    EXPECT_EQ((*r)[0].source, "yahoo-kiln");
    EXPECT_TRUE(fakes.requests(FakeSource::Tencent).empty());
    EXPECT_TRUE(fakes.requests(FakeSource::Sina).empty());
    EXPECT_EQ(fields_of(capture.events().back())["fallback"], "true");

    // With Tencent ids, Tencent answers first and Yahoo is not asked.
    r = load({fk::target_of(fk::apple_us()), fk::target_of(fk::tencent_hk())}, "auto");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)[0].source, "tencent-kiln");
    EXPECT_EQ((*r)[1].source, "tencent-kiln");
    // The one request is from the first load; a count of 2 would mean the second load asked Yahoo
    // as well.
    EXPECT_EQ(fakes.requests(FakeSource::Yahoo).size(), 1u);
}

TEST_F(QuoteSelection, AutoChainPartialStagesAndTheLastResort) {
    // Eastmoney fails, Tencent answers nothing, Yahoo answers the us target, Sina the A share.
    fakes.set(FakeSource::Eastmoney, {.body = R"({"data":{"diff":[]}})"});
    // Tencent now knows only the hk stock. It is asked for both targets, answers neither, and both
    // stay open for the later stages.
    fakes.add(FakeSource::Tencent, fk::tencent_hk());
    auto r = load({fk::target_of(fk::moutai()), fk::target_of(fk::apple_us())}, "auto");
    ASSERT_TRUE(r) << r.error();
    // Yahoo answers before Sina, yet Sina's quote comes first, because the result follows the
    // order of the targets.
    EXPECT_EQ(codes_of(*r), (std::vector<std::string>{"sh600519", "usAAPL"}));
    EXPECT_EQ((*r)[0].source, "sina-kiln");
    EXPECT_EQ((*r)[1].source, "yahoo-kiln");
    EXPECT_EQ(fakes.requests(FakeSource::Tencent).back().path, "/qt/q=sh600519,r_usAAPL");
    EXPECT_EQ(fakes.requests(FakeSource::Sina).back().path, "/sina/list=sh600519");

    // Everything asked answers nothing: the chain fails with the one stage failure it had.
    fakes.add(FakeSource::Sina, fk::tencent_hk());
    // Yahoo no longer knows AAPL and replies 404, which is an error. Sina's reply without a match
    // is merely empty.
    fakes.add(FakeSource::Yahoo, fk::tencent_hk());
    r = load({fk::target_of(fk::moutai()), fk::target_of(fk::apple_us())}, "auto");
    ASSERT_FALSE(r);
    // Only stages that returned an error add text. Eastmoney's empty diff counts as one and so
    // does Yahoo's 404, while the empty answers of Tencent and Sina leave no trace.
    EXPECT_EQ(r.error(),
              "自动行情获取失败: 东财: 东财行情响应data/diff为空; Yahoo: Yahoo行情失败: AAPL: Yahoo行情请求失败: "
              "HTTP status client error (404 Not Found) for url (" +
                  fakes.server().base_url() + fakes.requests(FakeSource::Yahoo).back().target + ")");
}

TEST_F(QuoteSelection, AutoChainGoesOnAfterAHangingStage) {
    fakes.set(FakeSource::Eastmoney, {.hang = true});
    const auto t0 = Clock::now();
    auto r = load({fk::target_of(fk::ping_an())}, "auto");
    const auto elapsed = Clock::now() - t0;
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)[0].source, "tencent-kiln");
    // The stage deadline is 1200 ms. The lower bound allows 50 ms for timer inaccuracy, and the
    // upper one stays below the 2400 ms that two deadlines in a row would take.
    EXPECT_GE(elapsed, 1150ms);
    EXPECT_LT(elapsed, 2000ms);
}

TEST_F(QuoteSelection, ExplicitSourceFailureIsPassedOn) {
    fakes.set(FakeSource::Tencent, {.status = 500});
    auto r = load({fk::target_of(fk::moutai())}, "tencent");
    ASSERT_FALSE(r);
    // The source's own text arrives unchanged, without the prefix and stage labels that the
    // automatic chain adds.
    EXPECT_EQ(r.error(), "腾讯行情请求失败: " + status_text(FakeSource::Tencent, 500, "Internal Server Error"));
    auto f = fields_of(capture.events().back());
    EXPECT_EQ(f["source"], "tencent");
    EXPECT_EQ(f["fallback"], "false");

    // Yahoo refuses other markets without a request.
    EXPECT_EQ(load({fk::target_of(fk::moutai()), fk::target_of(fk::apple_us())}, "yahoo").error(),
              "Yahoo行情仅支持美股");
    EXPECT_TRUE(fakes.requests(FakeSource::Yahoo).empty());

    // A source's empty answer is a success with no quotes.
    auto sina = load({fk::target_of(fk::tencent_hk())}, "sina");
    ASSERT_TRUE(sina) << sina.error();
    EXPECT_TRUE(sina->empty());
}

TEST_F(QuoteSelection, FirstQuoteOfATargetWins) {
    std::string second = fk::eastmoney_row(fk::moutai());
    // The 13 characters are exactly "f2":1688.000 with its quotes. If the row were formatted
    // differently, find would return npos and replace would throw, so the test cannot pass with
    // two equal prices.
    second.replace(second.find("\"f2\":1688.000"), 13, "\"f2\":1.000");
    // The reply holds a security nobody asked for, then the target at 1688 and again at 1. One
    // quote at 1688 must remain, so both the stranger and the later duplicate are dropped.
    fakes.set(
        FakeSource::Eastmoney,
        {.body = fk::eastmoney_reply({fk::eastmoney_row(fk::csi300_etf()), fk::eastmoney_row(fk::moutai()), second})});
    auto r = load({fk::target_of(fk::moutai())}, "eastmoney");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].price, 1688);
}

TEST_F(QuoteSelection, TdxWithoutCandidatesGoesToSina) {
    // On sh this code is the index, which TDX selection does not accept as a candidate. The
    // scripted fetch is therefore not called, and the whole batch goes to Sina.
    auto r = load({resolve_a_share("000001", Market::Sh)}, "tdx");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(codes_of(*r), (std::vector<std::string>{"sh000001"}));
    EXPECT_EQ((*r)[0].name, "上证指数");
    EXPECT_TRUE(tdx.calls().empty());
    EXPECT_EQ(fakes.requests(FakeSource::Sina).back().path, "/sina/list=sh000001");
    auto events = capture.events();
    // The warning about TDX comes first and the closing event for the whole load second.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, "TDX quote fetch failed");
    EXPECT_EQ(events[0].level, tw::diag::Level::Warn);
    EXPECT_EQ(events[0].fields, (std::vector<tw::diag::Field>{
                                    {"source", "tdx"}, {"fallback", "sina"}, {"error", "TDX暂不支持本批代码"}}));
    EXPECT_EQ(fields_of(events[1])["fallback"], "true");

    // Sina fails too.
    fakes.set(FakeSource::Sina, {.status = 500});
    r = load({resolve_a_share("000001", Market::Sh)}, "tdx");
    ASSERT_FALSE(r);
    // When both roads fail, the error keeps both reasons, TDX first.
    EXPECT_EQ(r.error(), "TDX行情失败: TDX暂不支持本批代码; 新浪回退失败: 新浪行情请求失败: " +
                             status_text(FakeSource::Sina, 500, "Internal Server Error"));
}

TEST_F(QuoteSelection, TdxIncompleteBatchIsCompletedBySina) {
    const std::vector<ResolvedAsset> targets = {fk::target_of(fk::ping_an()), fk::target_of(fk::nuosi_bj()),
                                                fk::target_of(fk::moutai()), fk::target_of(fk::csi300_etf())};
    // Answers in the reverse of the order asked, so the result check below also covers reordering.
    // Writing without the lock relies on no fetch being under way between loads.
    tdx.state->answer = std::vector<Quote>{tdx_quote(targets[2], 1688), tdx_quote(targets[0], 9.87)};
    auto r = load(targets, "tdx");
    ASSERT_TRUE(r) << r.error();
    // Only the eligible stocks went to TDX; the fund and the bj stock went to Sina with nothing else.
    ASSERT_EQ(tdx.calls().size(), 1u);
    EXPECT_EQ(codes_of(tdx.calls()[0]), (std::vector<std::string>{"sz000001", "sh600519"}));
    EXPECT_EQ(fakes.requests(FakeSource::Sina).back().path, "/sina/list=bj430047,sh510300");
    EXPECT_EQ(codes_of(*r), (std::vector<std::string>{"sz000001", "bj430047", "sh600519"}));  // 510300 unknown
    EXPECT_EQ((*r)[0].source, "tdx-kiln");
    EXPECT_EQ((*r)[1].source, "sina-kiln");
    auto events = capture.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, "TDX returned incomplete batch");
    EXPECT_EQ(events[0].fields,
              (std::vector<tw::diag::Field>{{"source", "tdx"}, {"missing_count", "2"}, {"fallback", "sina"}}));
    EXPECT_EQ(fields_of(events[1])["fallback"], "true");
    EXPECT_EQ(fields_of(events[1])["result_count"], "3");

    // Sina fails: the TDX quotes alone, with a warning.
    fakes.set(FakeSource::Sina, {.status = 500});
    r = load(targets, "tdx");
    ASSERT_TRUE(r) << r.error();
    // A failed top-up does not fail the load: the caller gets two of four quotes, and only the
    // event tells why the rest are absent.
    EXPECT_EQ(codes_of(*r), (std::vector<std::string>{"sz000001", "sh600519"}));
    events = capture.events();
    // The capture still holds the events of the first load, so the warning is found by message,
    // not by position.
    const auto* failed = find_event(events, "Sina fallback for TDX missing codes failed");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->fields,
              (std::vector<tw::diag::Field>{
                  {"source", "sina"},
                  {"fallback", "true"},
                  {"error", "新浪行情请求失败: " + status_text(FakeSource::Sina, 500, "Internal Server Error")}}));
}

TEST_F(QuoteSelection, TdxCompleteAnswerNeedsNoFallback) {
    const std::vector<ResolvedAsset> targets = {fk::target_of(fk::moutai()), fk::target_of(fk::ping_an())};
    // Wrong order plus a duplicate of the first target at price 1. The result must follow the
    // targets and keep the earlier price, 1688.
    tdx.state->answer =
        std::vector<Quote>{tdx_quote(targets[1], 9.87), tdx_quote(targets[0], 1688), tdx_quote(targets[0], 1)};
    auto r = load(targets, "tdx");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(codes_of(*r), (std::vector<std::string>{"sh600519", "sz000001"}));
    EXPECT_EQ((*r)[0].price, 1688);
    EXPECT_EQ(fakes.server().request_count(), 0u);
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(fields_of(events[0])["fallback"], "false");
}

TEST_F(QuoteSelection, TdxFailureOrEmptyAnswerAsksSinaForEverything) {
    const std::vector<ResolvedAsset> targets = {fk::target_of(fk::moutai()), fk::target_of(fk::tencent_hk())};
    tdx.state->answer = std::unexpected(std::string("TDX连接失败: connection refused"));
    auto r = load(targets, "tdx");
    ASSERT_TRUE(r) << r.error();
    // Only the A share comes back, because Sina's hk line is ignored when the reply is read.
    EXPECT_EQ(codes_of(*r), (std::vector<std::string>{"sh600519"}));
    // All targets, without the Sina filter.
    EXPECT_EQ(fakes.requests(FakeSource::Sina).back().path, "/sina/list=sh600519,rt_hk00700");
    auto events = capture.events();
    ASSERT_NE(find_event(events, "TDX quote fetch failed"), nullptr);
    EXPECT_EQ(fields_of(*find_event(events, "TDX quote fetch failed"))["error"], "TDX连接失败: connection refused");

    // Empty answer, Sina fails: Sina's text alone.
    tdx.state->answer = std::vector<Quote>{};
    fakes.set(FakeSource::Sina, {.status = 500});
    r = load(targets, "tdx");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "新浪行情请求失败: " + status_text(FakeSource::Sina, 500, "Internal Server Error"));
    events = capture.events();
    const auto* empty = find_event(events, "TDX returned empty quotes");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->fields, (std::vector<tw::diag::Field>{{"source", "tdx"}, {"fallback", "sina"}}));
    auto last = fields_of(events.back());
    EXPECT_EQ(events.back().message, "quote fetch failed");
    EXPECT_EQ(last["fallback"], "true");
}

TEST_F(QuoteSelection, TdxDeadline) {
    tdx.state->hang = true;
    // Sina has to fail too. If it answered, the load would succeed and the deadline text would not
    // reach the returned error.
    fakes.set(FakeSource::Sina, {.status = 500});
    const auto t0 = Clock::now();
    auto r = load({fk::target_of(fk::moutai())}, "tdx");
    const auto elapsed = Clock::now() - t0;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "TDX行情失败: TDX行情请求超过1200ms; 新浪回退失败: 新浪行情请求失败: " +
                             status_text(FakeSource::Sina, 500, "Internal Server Error"));
    // Sina's quick 500 adds little, so the total is about one 1200 ms deadline with 50 ms of
    // tolerance below it.
    EXPECT_GE(elapsed, 1150ms);
    EXPECT_LT(elapsed, 2000ms);
}

}  // namespace
