// Anomaly notices on both engines: the producer on a test clock against the loopback quote fakes through the
// market core (one notice per user holding a moved code, none again the same day, none from a failing source),
// and the notice routes (window of days, paging across equal times, read marks of the caller's own notices).
#include <gtest/gtest.h>

#include <set>

#include "backend/anomaly/anomaly_producer.hpp"
#include "backend/anomaly/market_quotes.hpp"
#include "backend_harness.hpp"
#include "fakes/quote_fakes.hpp"
#include "fakes/run_awaitable.hpp"
#include "market/market_state.hpp"
#include "net/runtime.hpp"

namespace tw::test {
namespace {

namespace an = backend::anomaly;

// In milliseconds, the unit of the test clock; the literal itself is in seconds.
constexpr std::int64_t kWednesday10am = 1797386400LL * 1000;  // 2026-12-16 10:00 China time
constexpr std::int64_t kDay = 86'400'000;

// Starts from a complete fake and replaces only the identity and the prices. Open, high and low
// are derived so that the quote agrees with itself: 1600 to 1700 gives open 1600, high 1700 and
// low 1600.
FakeSecurity security(const std::string& market, const std::string& code, const std::string& name, double prev,
                      double price) {
    FakeSecurity s = moutai();
    s.market = market, s.code = code, s.name = name;
    s.prev_close = prev, s.price = price, s.open = prev, s.high = std::max(prev, price), s.low = std::min(prev, price);
    return s;
}

TEST(AnomalyRules, SessionBoardLimitAndClassification) {
    struct SessionCase {
        std::int64_t offset_min;  // from Wednesday 10:00 China time
        bool open;
    };
    // The offsets sit on both sides of each edge: 09:29 is closed and 09:30 open, 11:30 open and
    // 11:31 closed, 12:59 closed and 13:00 open, 15:00 open and 15:01 closed. The edge minutes
    // themselves belong to the session. The last case is the following Monday at 10:00.
    for (auto [offset, open] : std::vector<SessionCase>{{-31, false},
                                                        {-30, true},
                                                        {90, true},
                                                        {91, false},
                                                        {179, false},
                                                        {180, true},
                                                        {300, true},
                                                        {301, false},
                                                        {3 * 24 * 60, false} /* Saturday */,
                                                        {5 * 24 * 60, true}})
        EXPECT_EQ(an::in_regular_session(kWednesday10am + offset * 60'000), open) << offset;

    EXPECT_EQ(an::board_limit("sh600519", "贵州茅台"), 0.1);
    EXPECT_EQ(an::board_limit("sh688981", "中芯国际"), 0.2);
    EXPECT_EQ(an::board_limit("sz300750", "宁德时代"), 0.2);
    EXPECT_EQ(an::board_limit("bj430047", "诺思兰德"), 0.3);
    // The name counts as well as the code: with *ST in it the limit is 5 %, while sz000001 below
    // reaches its limit at 10 %.
    EXPECT_EQ(an::board_limit("sz000004", "*ST国华"), 0.05);

    struct Case {
        an::MoveQuote quote;
        std::optional<std::string> type;
        std::string summary;
    };
    // 1670 × 1.05 is 1753.50, exactly the threshold, which already counts; 1753.40 is a rise of
    // about 4.99 % and gives nothing. For 10.10 the limit price is 11.11, so 11.10 stays an
    // ordinary surge. A limit move takes precedence over surge or plunge. A price or previous
    // close of zero yields no notice.
    const std::vector<Case> cases{
        {{"sh600519", "贵州茅台", 1753.5, 1670}, "surge", "贵州茅台（600519）较昨收上涨 5.00%，现价 1753.50"},
        {{"sh600519", "贵州茅台", 1753.4, 1670}, std::nullopt, ""},
        {{"sh600519", "贵州茅台", 1586.5, 1670}, "plunge", "贵州茅台（600519）较昨收下跌 5.00%，现价 1586.50"},
        {{"sz000001", "平安银行", 11.11, 10.10}, "limit_up", "平安银行（000001）涨停，现价 11.11，涨幅 10.00%"},
        {{"sz000001", "平安银行", 11.10, 10.10}, "surge", "平安银行（000001）较昨收上涨 9.90%，现价 11.10"},
        {{"sz300750", "宁德时代", 80.00, 100}, "limit_down", "宁德时代（300750）跌停，现价 80.00，跌幅 20.00%"},
        {{"sz300750", "", 0, 100}, std::nullopt, ""},
        {{"sz300750", "", 120, 0}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // The threshold is in percent, unlike board_limit, which returns a fraction.
        auto n = an::classify(c.quote, 5.0);
        // Must be an ASSERT: the type is dereferenced below whenever a notice came back.
        ASSERT_EQ(n.has_value(), c.type.has_value()) << c.quote.code << " " << c.quote.price;
        if (!n) continue;
        EXPECT_EQ(n->type, *c.type);
        EXPECT_EQ(n->summary, c.summary);
    }
}

class AnomalyNotices : public BackendTest {
protected:
    // The running server reads the clock through a shared object, so setting it after the start
    // takes effect at once. It must come before any sign_in, which counts the session's hour from
    // this clock.
    void SetUp() override {
        BackendTest::SetUp();
        clock_->ms = kWednesday10am;
    }
    // Stores the user's held codes through the real route; the producer later takes its codes and
    // its recipients from what is stored here.
    void snapshot(const std::string& token, Json codes) {
        auto r = call("PUT", "/api/ai/watchlist-snapshot",
                      Json{{"codes", std::move(codes)}, {"user_added_stock", false}}, token);
        ASSERT_EQ(r.status, 200) << r.raw;
    }
    Json notices(const std::string& token, const std::string& query = "") {
        auto r = call("GET", "/api/anomaly/alerts" + query, std::nullopt, token);
        EXPECT_EQ(r.status, 200) << r.raw;
        return r.body;
    }
};

TEST_P(AnomalyNotices, ProducerWritesOncePerUserCodeAndDayThroughTheMarketCore) {
    const auto alice = sign_in("13800000001");
    const auto bob = sign_in("13800000002");
    const auto carol = sign_in("13800000003");
    snapshot(alice, Json::array({"sh600519", "sz000001"}));
    snapshot(bob, Json::array({"sh600519", "sz300750"}));
    snapshot(carol, Json::array({"sz000001"}));
    // The test moves its clock by days, past the sessions' hour.
    auto longer = [](backend::store::Sql& sql) { sql.session << "UPDATE sessions SET expires_at = 4102444800"; };
    ASSERT_TRUE(backend().database().run_now(longer).has_value());

    QuoteFakes fakes;
    fakes.add(security("sh", "600519", "贵州茅台", 1600, 1700));  // +6.25 %
    fakes.add(security("sz", "000001", "平安银行", 10, 10.2));    // +2 %
    fakes.add(security("sz", "300750", "宁德时代", 100, 120));    // at the 20 % limit
    const net::Endpoints endpoints = fakes.endpoints();
    net::Runtime runtime(2, 1);
    auto market = market::MarketState::create();
    ASSERT_TRUE(market.has_value()) << market.error();
    // A local copy of the shared pointer lets the lambda own the clock without capturing the
    // fixture. Moving clock_ therefore moves the server and the producer together.
    auto clock = clock_;
    an::AnomalyProducer producer(
        backend().database(), [clock] { return clock->ms.load(); },
        an::market_core_quotes(runtime, **market, endpoints));

    auto first = run(producer.poll_once());
    EXPECT_TRUE(first.in_session);
    // Three users hold five entries, but a code held by two of them is counted and quoted once.
    EXPECT_EQ(first.codes, 3u);
    EXPECT_EQ(first.quoted, 3u);
    EXPECT_EQ(first.written, 3);  // 600519 to alice and bob, 300750 to bob

    const Json a = notices(alice);
    ASSERT_EQ(a["alerts"].size(), 1u);
    const Json& n = a["alerts"][0];
    std::vector<std::string> keys;
    for (const auto& [k, v] : n.items()) keys.push_back(k);
    // The comparison covers the order of the keys too, and shows that no user id is given out.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "code", "name", "type", "summary", "day", "created_at", "unread",
                                              "read_at"}));
    EXPECT_EQ(n["code"], "sh600519");
    EXPECT_EQ(n["type"], "surge");
    EXPECT_EQ(n["summary"], "贵州茅台（600519）较昨收上涨 6.25%，现价 1700.00");
    EXPECT_EQ(n["day"], "2026-12-16");
    EXPECT_TRUE(n["unread"].get<bool>());
    std::set<std::string> bob_types;
    // Kept in a named object: looping straight over notices(bob)["alerts"] would refer into a
    // temporary that, before C++23, is gone when the loop body runs.
    const Json b = notices(bob);
    for (const auto& x : b["alerts"]) bob_types.insert(x["type"].get<std::string>());
    EXPECT_EQ(bob_types, (std::set<std::string>{"surge", "limit_up"}));
    // carol holds only sz000001, whose 2 % rise is too small for a notice.
    EXPECT_EQ(notices(carol)["alerts"], Json::array());

    // A second poll the same day writes nothing.
    clock_->ms += 60'000;
    EXPECT_EQ(run(producer.poll_once()).written, 0);

    // The next day, with every source failing: no notice; the next interval, with the sources back, the notices.
    clock_->ms += kDay;
    for (auto s : {FakeSource::Eastmoney, FakeSource::Tencent, FakeSource::Sina, FakeSource::Yahoo})
        fakes.set(s, SourceBehaviour{.status = 500});
    auto failing = run(producer.poll_once());
    // The three codes travel in one batch, so a total failure counts as 1, not 3.
    EXPECT_EQ(failing.failed_batches, 1u);
    EXPECT_EQ(failing.written, 0);
    for (auto s : {FakeSource::Eastmoney, FakeSource::Tencent, FakeSource::Sina, FakeSource::Yahoo}) fakes.set(s, {});
    // The clock has not moved since the failing poll, so this also shows that a failure does not
    // use up the day: the notices are still written later on.
    EXPECT_EQ(run(producer.poll_once()).written, 3);
    // One notice for each of the two days; the repeated and the failing poll added none.
    EXPECT_EQ(notices(alice)["alerts"].size(), 2u);

    // Outside the session nothing is quoted.
    const auto asked = fakes.requests(FakeSource::Eastmoney).size();
    clock_->ms += 6 * 3600 * 1000;  // 16:01: after the close
    auto closed = run(producer.poll_once());
    EXPECT_FALSE(closed.in_session);
    EXPECT_EQ(fakes.requests(FakeSource::Eastmoney).size(), asked);
    // Locals are destroyed in reverse order, the market before the runtime, so the runtime is shut
    // down here while everything it may work with still exists.
    runtime.shutdown();
}

TEST_P(AnomalyNotices, RoutesPageWithinTheWindowAndMarkOnlyOwnNotices) {
    const auto alice = sign_in("13800000001");
    const auto bob = sign_in("13800000002");
    snapshot(alice, Json::array({"sh600519"}));
    snapshot(bob, Json::array({"sh600519"}));
    // Notices straight in the database: 12 over the last 40 days, several sharing one time.
    auto work = [&](backend::store::Sql& sql) {
        // Each user holds one code, so the INSERT ... SELECT writes one row per user and pass, 12
        // for alice and 12 for bob.
        for (int i = 0; i < 12; ++i) {
            // Integer division makes groups of three: passes 0 to 2 fall 0 days back, 3 to 5 fall
            // 12, 6 to 8 fall 24 and 9 to 11 fall 36. The last second keeps the newest group just
            // before now.
            const long long at = kWednesday10am - (i / 3) * 12 * kDay - 1000;  // 3 a time, every 12 days
            const std::string type = "t" + std::to_string(i);
            sql.session << "INSERT INTO anomaly_notices (user_id, code, name, type, summary, day, created_ms)"
                           " SELECT user_id, 'sh600519', 'n', :t, 's', 'd', :m FROM ai_watchlist_codes",
                soci::use(type), soci::use(at);
        }
    };
    ASSERT_TRUE(backend().database().run_now(work).has_value());

    const Json window = notices(alice, "?days=30&limit=100");
    // The window counts today, so 30 days reach back 29 dates from 2026-12-16. The group 36 days
    // back lies outside it.
    EXPECT_EQ(window["since_day"], "2026-11-17");
    EXPECT_EQ(window["alerts"].size(), 9u);  // 0, 12 and 24 days back
    EXPECT_FALSE(window["has_more"].get<bool>());
    EXPECT_TRUE(window["next_before"].is_null());
    EXPECT_EQ(notices(alice, "?days=90")["alerts"].size(), 12u);

    // Every limit ends some page inside a group of three equal times, where a cursor made of the
    // time alone would skip or repeat rows. Limit 4 gives pages of 4, 4 and 1.
    for (int limit : {1, 2, 4}) {
        std::set<long long> ids;
        std::string before;
        int pages = 0;
        for (;; ++pages) {
            const Json page =
                notices(alice, "?days=30&limit=" + std::to_string(limit) + (before.empty() ? "" : "&before=" + before));
            // The insert reports false for an id already seen, which catches repeats; the total
            // after the loop catches skipped rows.
            for (const auto& x : page["alerts"]) EXPECT_TRUE(ids.insert(x["id"].get<long long>()).second) << limit;
            // Leave before reading the cursor: on the last page it is null, and a null cannot be
            // assigned to a string.
            if (!page["has_more"].get<bool>()) break;
            before = page["next_before"];
        }
        EXPECT_EQ(ids.size(), 9u) << limit;
    }
    for (const char* bad : {"?days=0", "?days=91", "?limit=0", "?before=x", "?before=5", "?before=1_0"})
        EXPECT_EQ(call("GET", std::string("/api/anomaly/alerts") + bad, std::nullopt, alice).status, 400) << bad;

    // Marks: alice's ids marked for alice, bob's ids sent by alice change nothing.
    Json mine = Json::array(), theirs = Json::array();
    for (const auto& x : window["alerts"]) mine.push_back(x["id"]);
    const Json bob_list = notices(bob);
    for (const auto& x : bob_list["alerts"]) theirs.push_back(x["id"]);
    // Ids of another user are no error; the reply is 200 with nothing marked, and bob's own list
    // below confirms it.
    auto marked = call("POST", "/api/anomaly/mark-read", Json{{"ids", theirs}}, alice);
    ASSERT_EQ(marked.status, 200) << marked.raw;
    EXPECT_EQ(marked.body["marked"], 0);
    EXPECT_EQ(call("POST", "/api/anomaly/mark-read", Json{{"ids", mine}}, alice).body["marked"], 9);
    const Json alice_after = notices(alice), bob_after = notices(bob);
    for (const auto& x : alice_after["alerts"]) EXPECT_FALSE(x["unread"].get<bool>());
    for (const auto& x : bob_after["alerts"]) EXPECT_TRUE(x["unread"].get<bool>());
    EXPECT_EQ(call("POST", "/api/anomaly/mark-read", Json{{"ids", Json::array({"a"})}}, alice).status, 400);
}

// AnomalyRules is a plain TEST without a database and so is not repeated per engine.
INSTANTIATE_TEST_SUITE_P(Engines, AnomalyNotices, testing::Values(EngineKind::Sqlite, EngineKind::Postgres),
                         engine_label);

}  // namespace
}  // namespace tw::test
