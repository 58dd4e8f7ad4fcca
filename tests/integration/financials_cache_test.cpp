// The report cache behind fetch_financial_reports, through the in-process command table with a hand-moved clock, and
// the diagnostic events of the loader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "fakes/financials_fake.hpp"
#include "market/financials/financial_commands.hpp"
#include "market/market_state.hpp"
#include "net/endpoints.hpp"
#include "net/runtime.hpp"
#include "shell/invoke.hpp"
#include "util/diag.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// One fake for the whole process.
FinancialsFake& shared_fake() {
    // Built on first use and never deleted, so it stays usable until the process ends, whatever
    // the order in which other statics are destroyed.
    static FinancialsFake* fake = new FinancialsFake;
    return *fake;
}

// The endpoints with the fake's hosts in place of the financial sources.
net::Endpoints fake_endpoints(const FinancialsFake& fake) {
    const auto env = fake.endpoint_env();
    // The returned pointers refer to strings in the local env, so they are valid only until this
    // function returns. Names the fake does not provide give null, as getenv does for an unset
    // variable.
    return net::Endpoints::from([&env](const std::string& name) -> const char* {
        for (const auto& [n, value] : env)
            if (n == name) return value.c_str();
        return nullptr;
    });
}

struct Outcome {
    bool ok;
    Json value;
};

// Turns the responder callbacks into a value the test can wait for. A promise takes one result and
// hands out one future, so a second answer or a second call of future would throw.
class PromiseResponder final : public shell::Responder {
public:
    std::future<Outcome> future() { return promise_.get_future(); }
    void resolve(Json value) override { promise_.set_value({true, std::move(value)}); }
    void reject(Json error) override { promise_.set_value({false, std::move(error)}); }

private:
    std::promise<Outcome> promise_;
};

class FinancialsCache : public ::testing::Test {
protected:
    // The fake outlives the tests, so its request count and the failing replies set by an earlier
    // test must be cleared before exact counts are checked.
    void SetUp() override { fake.reset(); }

    Outcome call(const Json& args) {
        auto responder = std::make_shared<PromiseResponder>();
        auto future = responder->future();
        EXPECT_TRUE(shell::dispatch(table, {"fetch_financial_reports", args, "", responder}));
        EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
        return future.get();
    }

    void fail_everything(int status) {
        for (FinPart part : {FinPart::BalanceSheet, FinPart::IncomeStatement, FinPart::CashFlow, FinPart::Indicators,
                             FinPart::SinaIndicators, FinPart::Valuation, FinPart::Dividends}) {
            fake.set_default(part, Reply::text("down", "text/plain", status));
        }
    }

    // Declaration order matters: members are built from top to bottom, so the market gets its
    // clock and the table finds runtime, market and endpoints ready. Destruction runs the other
    // way, dropping the table before what it refers to. googletest makes a new fixture per test,
    // so no test starts with another's cache.
    FinancialsFake& fake = shared_fake();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<market::MarketState> market = market::MarketState::create(clock).value();
    net::Runtime runtime;
    const net::Endpoints endpoints = fake_endpoints(fake);
    commands::CommandTable table = [this] {
        commands::CommandTable t;
        market::register_financial_commands(t, runtime, *market, endpoints);
        return t;
    }();
    const Json args = Json{{"code", "600000"}, {"market", "sh"}};
};

TEST_F(FinancialsCache, FreshThenStaleThenExpired) {
    const Outcome first = call(args);
    ASSERT_TRUE(first.ok) << first.value.dump();
    EXPECT_EQ(fake.total(), 6u);

    // Fresh up to 1800 s inclusive: no request, the same record.
    clock->advance(1800s);
    const Outcome cached = call(args);
    ASSERT_TRUE(cached.ok);
    EXPECT_EQ(cached.value, first.value);
    EXPECT_EQ(fake.total(), 6u);

    // A different period count is cached apart.
    const Outcome other = call(Json{{"code", "600000"}, {"market", "sh"}, {"periods", 8}});
    ASSERT_TRUE(other.ok);
    EXPECT_EQ(fake.total(), 12u);

    // One nanosecond later the live sources are asked; they fail, so the stale copy is served.
    fake.reset();
    fail_everything(503);
    clock->advance(1ns);
    const Outcome stale = call(args);
    ASSERT_TRUE(stale.ok) << stale.value.dump();
    // 14 matches seven parts asked twice, against six requests in the healthy run.
    EXPECT_EQ(fake.total(), 14u);
    EXPECT_EQ(stale.value["isStale"], true);
    EXPECT_EQ(stale.value["degraded"], true);
    EXPECT_EQ(stale.value["warnings"], Json::array({"实时财报源不可用，已回退 24 小时内缓存；请以报告日期为准"}));
    // Undoing the three stale marks must give back the first answer, which shows that nothing else
    // in the record changed.
    Json unmarked = stale.value;
    unmarked["isStale"] = false;
    unmarked["degraded"] = false;
    unmarked["warnings"] = Json::array();
    EXPECT_EQ(unmarked, first.value);

    // The stale copy is not written back: at exactly 86,400 s from the store it still serves, with one notice.
    clock->advance(86400s - 1800s - 1ns);
    // 1800 s + 1 ns + (86400 s - 1800 s - 1 ns) is exactly 86400 s, and that limit is inclusive;
    // the next nanosecond is past it.
    const Outcome still = call(args);
    ASSERT_TRUE(still.ok);
    EXPECT_EQ(still.value["warnings"].size(), 1u);
    EXPECT_EQ(still.value["isStale"], true);

    clock->advance(1ns);
    const Outcome expired = call(args);
    ASSERT_FALSE(expired.ok);
    EXPECT_EQ(expired.value, Json::parse(R"({"code":"SOURCE_UNAVAILABLE","message":"多期财报三表与指标均未取到"})"));
}

TEST_F(FinancialsCache, DegradedRecordsAreCachedAndServedAsTheyAre) {
    fake.set_default(FinPart::Dividends, Reply::text("down", "text/plain", 500));
    const Outcome first = call(args);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.value["degraded"], true);
    const std::size_t requests = fake.total();
    const Outcome again = call(args);
    // Caching is not reserved for complete records: the degraded one is returned unchanged, and
    // its failed source is not asked again while the entry is fresh.
    EXPECT_EQ(again.value, first.value);
    EXPECT_EQ(fake.total(), requests);
}

TEST_F(FinancialsCache, StaleWinsOverIndicatorOnlyPeriods) {
    ASSERT_TRUE(call(args).ok);
    clock->advance(1801s);
    fake.reset();
    // Only the three statements fail. The live indicators could still form periods, but the older
    // complete record is preferred to them.
    for (FinPart part : {FinPart::BalanceSheet, FinPart::IncomeStatement, FinPart::CashFlow}) {
        fake.set_default(part, Reply::text("down", "text/plain", 500));
    }
    const Outcome r = call(args);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value["isStale"], true);
    EXPECT_FALSE(r.value["periods"][0]["balanceSheet"].is_null());  // the cached periods, not the live indicators
}

TEST_F(FinancialsCache, DiagnosticEvents) {
    diag::Capture capture;
    ASSERT_TRUE(call(args).ok);
    ASSERT_TRUE(call(args).ok);
    clock->advance(1801s);
    fail_everything(500);
    ASSERT_TRUE(call(args).ok);
    // An invalid code fails without an event of this target, which is why four calls lead to three
    // events.
    ASSERT_TRUE(call(Json{{"code", "bad"}, {"market", "sh"}}).ok == false);

    std::vector<diag::Event> events;
    for (const diag::Event& e : capture.events()) {
        // Other modules may write to the same capture, so events are filtered by target before
        // they are counted.
        if (e.target == "market::financials") events.push_back(e);
    }
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].level, diag::Level::Info);
    EXPECT_EQ(events[0].message, "financial reports fetched");
    ASSERT_EQ(events[0].fields.size(), 6u);
    EXPECT_EQ(events[0].fields[0], (diag::Field{"code", "600000"}));
    EXPECT_EQ(events[0].fields[1], (diag::Field{"market", "sh"}));
    // The fetch event reports 4 periods, whereas the cache hit below reports 12 for the same
    // arguments, which name no period count, so the two fields do not count the same thing.
    EXPECT_EQ(events[0].fields[2], (diag::Field{"periods", "4"}));
    EXPECT_EQ(events[0].fields[3], (diag::Field{"sources", "6"}));
    EXPECT_EQ(events[0].fields[4], (diag::Field{"degraded", "false"}));
    EXPECT_EQ(events[0].fields[5].first, "elapsed_ms");
    EXPECT_EQ(events[1].level, diag::Level::Debug);
    EXPECT_EQ(events[1].message, "financial report cache hit");
    EXPECT_EQ(events[1].fields,
              (std::vector<diag::Field>{{"code", "600000"}, {"market", "sh"}, {"periods", "12"}, {"cache", "fresh"}}));
    EXPECT_EQ(events[2].level, diag::Level::Warn);
    EXPECT_EQ(events[2].message, "financial sources unavailable; stale cache returned");
    EXPECT_EQ(events[2].fields, (std::vector<diag::Field>{{"code", "600000"}, {"market", "sh"}, {"cache", "stale"}}));
}

}  // namespace
}  // namespace tw::test
