// The briefings on both engines with a fake clock and a loopback model: the three slots of a trading day written
// once each per user, a user signed in while a slot is due served at the next tick, two writers on one database
// asking the model once per user, one fetch of the facts per pass, a failed briefing tried once more and then
// skipped (logged once per pass), none on a weekend, and GET /ai/briefings.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend/assistant/briefings.hpp"
#include "backend/anomaly/anomaly_producer.hpp"
#include "backend/core/route_values.hpp"
#include "backend_harness.hpp"
#include "fakes/fake_model.hpp"
#include "fakes/run_awaitable.hpp"
#include "backend/core/sessions.hpp"
#include "backend/model/model_client.hpp"
#include "util/diag.hpp"
#include "util/json_dump.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Monday 2026-12-14 00:00 Beijing time.
constexpr std::int64_t kMonday = 1'797'177'600'000;

// Milliseconds of a Beijing wall-clock time on the day that begins at day_start: at(kMonday, 9,
// 30) adds 570 minutes, or 34,200,000 ms.
std::int64_t at(std::int64_t day_start, int hour, int minute) { return day_start + (hour * 60 + minute) * 60'000LL; }

// A model answer in the form the writer accepts. Its second source has a plain http address, and
// the first test expects only the https one to come back from the route.
std::string briefing_answer(const std::string& title) {
    Json b{{"title", title},
           {"points", Json::array({"沪指小幅高开", "成交额较昨日放大"})},
           {"content", "早盘三大指数小幅高开。"},
           {"sources", Json::array({Json{{"name", "上交所"}, {"url", "https://www.sse.com.cn/"}},
                                    Json{{"name", "plain"}, {"url", "http://example.com/"}}})}};
    return util::dump_json(b);
}

// The model the writer sees, counting the calls in flight at once.
class CountingModel final : public backend::model::ChatModel {
public:
    explicit CountingModel(backend::model::ChatModel& inner) : inner_(inner) {}
    asio::awaitable<std::expected<backend::model::ModelAnswer, backend::model::ModelError>> stream(
        std::vector<backend::model::ChatTurn> turns, backend::model::DeltaSink on_delta) override {
        const int now = ++in_flight;
        // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends
        // once another call has stored a value at least as high as now.
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // The count stays raised while this coroutine is suspended, so it covers the whole
        // streamed answer and not just the start of the call.
        auto answer = co_await inner_.stream(std::move(turns), std::move(on_delta));
        --in_flight;
        co_return answer;
    }
    std::atomic<int> in_flight{0};
    std::atomic<int> most{0};

private:
    backend::model::ChatModel& inner_;
};

class Briefings : public BackendTest {
protected:
    void SetUp() override {
        // The backend takes its model settings when it starts, so these are filled in before the
        // base SetUp. The scripted answer belongs to the fake, and the tests replace it while the
        // backend runs.
        model_.url = model.base_url();
        model_.name = "fake-model";
        model_.gap_timeout = 2s;
        BackendTest::SetUp();
        model.answer(model_reply(ModelScript{{briefing_answer("早盘速览")}}));
    }

    // The harness's sessions last an hour: the signed-in users sign in again shortly before each tick.
    int tick(backend::assistant::BriefingWriter& writer, std::int64_t now) {
        // For a tick at 09:00 the users sign in at 08:59 and the clock then moves on to 09:00, so
        // the sessions are already open, and not yet expired, when the writer looks for users.
        clock_->ms = now - 60'000;
        for (const auto& phone : signed_in) sign_in(phone);
        clock_->ms = now;
        return run(writer.tick(now));
    }

    // The facts of a pass (counted, failing while facts_fail is set), and each user's text from them.
    backend::assistant::BriefingFacts facts() {
        // Two steps, as the writer uses them: the outer coroutine runs once for a pass and yields
        // a function that is then awaited for each user. Only the outer one counts in facts_asked.
        return [this](const std::vector<std::string>&)
                   -> asio::awaitable<std::expected<backend::assistant::UserFacts, std::string>> {
            // Counted before the failure check, so that failed fetches show up in the total too.
            ++facts_asked;
            if (facts_fail) co_return std::unexpected(std::string("quotes unavailable"));
            backend::assistant::UserFacts of_user =
                [](const std::string& user) -> asio::awaitable<std::expected<std::string, std::string>> {
                co_return "上证指数 3400.12 +0.35%（用户 " + user.substr(0, 2) + "）";
            };
            co_return of_user;
        };
    }

    // Users 13900000000 + i for i < n, each signed in now, in one transaction.
    void sign_in_many(int n) {
        const long long now_s = clock_->ms.load() / 1000;
        auto work = [&](backend::store::Sql& sql) {
            sql.session << "BEGIN";
            for (int i = 0; i < n; ++i) {
                // soci::use binds by reference, so both values need names that live until the
                // statement has run.
                const std::string id = backend::new_user_id(), phone = std::to_string(13'900'000'000LL + i);
                sql.session << "INSERT INTO users (id, phone, password_hash, created_at) VALUES (:i, :p, '', :c)",
                    soci::use(id), soci::use(phone), soci::use(now_s);
                // The session is open for an hour from the clock's time, so the clock must be set
                // before this helper is called.
                backend::open_session(sql, id, "device-a", now_s, now_s + 3600);
            }
            sql.session << "COMMIT";
        };
        ASSERT_TRUE(backend().database().run_now(work).has_value());
    }

    int briefings_stored() {
        auto work = [](backend::store::Sql& sql) {
            int n = 0;
            sql.session << "SELECT COUNT(*) FROM ai_briefings", soci::into(n);
            return n;
        };
        return *backend().database().run_now(work);
    }

    // Another backend on the same database, as a second process would be.
    std::unique_ptr<backend::Backend> second_backend() {
        backend::BackendOptions options;
        options.database = database_;
        options.storage = storage_;
        options.model = model_;
        // The lambda keeps its own share of the clock, and both backends read the same time when a
        // test moves it.
        auto clock = clock_;
        options.clock = [clock] { return clock->ms.load(); };
        auto b = backend::Backend::start(std::move(options));
        EXPECT_TRUE(b.has_value()) << b.error();
        return b ? std::move(*b) : nullptr;
    }

    FakeModel model;
    std::vector<std::string> signed_in{"13800000001"};
    std::atomic<int> facts_asked{0};
    bool facts_fail = false;
};

TEST_P(Briefings, ThreeSlotsOfATradingDayAreWrittenOnceEach) {
    backend::assistant::BriefingWriter writer(backend().services(), facts());
    // Each row is a moment and the number of briefings expected from it. Slots open at 09:00,
    // 12:05 and 15:10; the rows one minute earlier show that a slot does not start early, and
    // 09:30 and 23:59 that it is not written again.
    const std::vector<std::pair<std::int64_t, int>> steps{
        {at(kMonday, 8, 59), 0}, {at(kMonday, 9, 0), 1},  {at(kMonday, 9, 30), 0},  {at(kMonday, 12, 4), 0},
        {at(kMonday, 12, 5), 1}, {at(kMonday, 15, 9), 0}, {at(kMonday, 15, 10), 1}, {at(kMonday, 23, 59), 0},
    };
    // One writer goes through the rows in order, so each result rests on the earlier ones. The
    // message gives the minute of the day, 540 for 09:00.
    for (const auto& [now, written] : steps) EXPECT_EQ(tick(writer, now), written) << (now - kMonday) / 60'000;
    EXPECT_EQ(model.server().request_count(), 3u);
    // A second writer (another process, or this one restarted) finds nothing missing.
    backend::assistant::BriefingWriter again(backend().services(), facts());
    EXPECT_EQ(tick(again, at(kMonday, 15, 30)), 0);
    EXPECT_EQ(model.server().request_count(), 3u);

    const auto token = sign_in("13800000001");
    auto reply = call("GET", "/api/ai/briefings?day=2026-12-14", std::nullopt, token);
    ASSERT_EQ(reply.status, 200) << reply.raw;
    const Json& list = reply.body["briefings"];
    ASSERT_EQ(list.size(), 3u);
    std::vector<std::string> slots;
    for (const auto& b : list) slots.push_back(b["slot"]);
    EXPECT_EQ(slots, (std::vector<std::string>{"am", "noon", "close"}));
    const Json& am = list[0];
    std::vector<std::string> keys;
    // The expected list is not alphabetical: it pins the order in which the route writes the
    // fields.
    for (const auto& [k, v] : am.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"day", "slot", "title", "unread", "points", "content", "sources"}));
    EXPECT_EQ(am["day"], "2026-12-14");
    EXPECT_EQ(am["title"], "早盘速览");
    EXPECT_EQ(am["unread"], true);
    EXPECT_EQ(am["points"], Json::array({"沪指小幅高开", "成交额较昨日放大"}));
    EXPECT_EQ(am["sources"], Json::array({Json{{"name", "上交所"}, {"url", "https://www.sse.com.cn/"}}}));
    // What the model was asked: our rules and the facts of the moment.
    const Json sent = Json::parse(model.server().requests().front().body);
    EXPECT_NE(sent["messages"][1]["content"].get<std::string>().find("上证指数 3400.12"), std::string::npos);

    // A day without briefings is an empty list, not an error; a missing day, or one not written
    // exactly as YYYY-MM-DD, is refused with 400.
    EXPECT_EQ(call("GET", "/api/ai/briefings?day=2026-12-13", std::nullopt, token).body["briefings"], Json::array());
    for (const char* bad : {"", "?day=2026-1-14", "?day=20261214", "?day=2026-12-14%27"})
        EXPECT_EQ(call("GET", std::string("/api/ai/briefings") + bad, std::nullopt, token).status, 400) << bad;
    EXPECT_EQ(call("GET", "/api/ai/briefings?day=2026-12-14", std::nullopt, sign_in("13800000002")).body["briefings"],
              Json::array());
}

TEST_P(Briefings, AFailedSlotIsTriedOnceMoreThenSkipped) {
    backend::assistant::BriefingWriter writer(backend().services(), facts());
    std::atomic<int> asked{0};
    // am: the first answer is refused by the model, the second is good.
    model.answer([&](const FakeRequest&) {
        // 503 on the first call only, and the second attempt falls within the same tick: one
        // briefing from two requests.
        return ++asked == 1 ? Reply::json(R"({"error":"busy"})", 503)
                            : model_reply(ModelScript{{briefing_answer("早盘")}});
    });
    EXPECT_EQ(tick(writer, at(kMonday, 9, 0)), 1);
    EXPECT_EQ(asked.load(), 2);
    // noon: two answers that are not briefings (one gives advice): skipped, and not tried again in that slot.
    asked = 0;
    model.answer([&](const FakeRequest&) {
        // The first text fails as JSON. The second is well formed, but its title contains 建议买入,
        // which counts as advice.
        return model_reply(
            ModelScript{{asked++ == 0 ? std::string("不是 JSON") : briefing_answer("午间：建议买入银行股")}});
    });
    EXPECT_EQ(tick(writer, at(kMonday, 12, 5)), 0);
    EXPECT_EQ(tick(writer, at(kMonday, 12, 30)), 0);
    EXPECT_EQ(asked.load(), 2);
    // close: the facts cannot be had (asked once more); the model is not asked, and the next tick tries again.
    facts_fail = true;
    asked = 0;
    EXPECT_EQ(tick(writer, at(kMonday, 15, 10)), 0);
    EXPECT_EQ(asked.load(), 0);
    // One fetch at 09:00, one at 12:05, none at 12:30 as nobody was due any more, and two at 15:10
    // for the attempt and its repeat.
    EXPECT_EQ(facts_asked.load(), 1 + 1 + 2);
    facts_fail = false;
    model.answer(model_reply(ModelScript{{briefing_answer("收盘")}}));
    EXPECT_EQ(tick(writer, at(kMonday, 15, 11)), 1);

    const auto token = sign_in("13800000001");
    auto list = call("GET", "/api/ai/briefings?day=2026-12-14", std::nullopt, token).body["briefings"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["slot"], "am");
    EXPECT_EQ(list[1]["slot"], "close");
}

TEST_P(Briefings, ASessionBegunWhileASlotIsDueGetsItsBriefingAtTheNextTick) {
    backend::assistant::BriefingWriter writer(backend().services(), facts());
    EXPECT_EQ(tick(writer, at(kMonday, 9, 0)), 1);
    // A new user signs up at 09:10, and the first user signs in again on another device.
    signed_in.push_back("13800000002");
    clock_->ms = at(kMonday, 9, 10);
    sign_in("13800000001", "device-b");
    // Only the new user is due: the briefing belongs to the user and not to the session, so a
    // sign-in on device-b does not earn a second one.
    EXPECT_EQ(tick(writer, at(kMonday, 9, 11)), 1);
    EXPECT_EQ(tick(writer, at(kMonday, 9, 12)), 0);
    EXPECT_EQ(model.server().request_count(), 2u);
    const auto token = sign_in("13800000002");
    auto list = call("GET", "/api/ai/briefings?day=2026-12-14", std::nullopt, token).body["briefings"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["slot"], "am");
}

TEST_P(Briefings, TwoWritersOnOneDatabaseAskTheModelOncePerUser) {
    constexpr int kUsers = 12;
    clock_->ms = at(kMonday, 9, 0);
    sign_in_many(kUsers);
    auto other = second_backend();
    ASSERT_NE(other, nullptr);
    backend::assistant::BriefingWriter one(backend().services(), facts());
    backend::assistant::BriefingWriter two(other->services(), facts());
    int written_one = 0, written_two = 0;
    // Each thread drives a writer on its own backend, so whatever keeps the two from serving one
    // user twice has to go through the database.
    std::thread a([&] { written_one = run(one.tick(at(kMonday, 9, 0))); });
    std::thread b([&] { written_two = run(two.tick(at(kMonday, 9, 0))); });
    a.join();
    b.join();
    // How the twelve users are shared out depends on timing, so only the sum is fixed. Twelve
    // requests then show that no user was asked for twice.
    EXPECT_EQ(written_one + written_two, kUsers);
    EXPECT_EQ(model.server().request_count(), static_cast<std::size_t>(kUsers));
    EXPECT_EQ(briefings_stored(), kUsers);
    other->stop();
}

TEST_P(Briefings, AClaimHeldByAnotherWriterIsLeftUntilItsLeaseEnds) {
    const std::int64_t now = at(kMonday, 9, 30);
    clock_->ms = now;
    sign_in_many(4);
    struct Claim {
        const char* phone;
        // When the claim was taken, and whether its slot is settled (1) or still being worked on
        // (0).
        std::int64_t claimed_ms;
        int done;
        bool asked;
    };
    // Ages are measured from now: one minute is inside the lease, the lease plus one minute is
    // past it, and the third claim is 20 minutes old but settled.
    const std::vector<Claim> claims{
        {"13900000000", now - 60'000, 0, false},                                             // held by a writer at work
        {"13900000001", now - backend::assistant::kBriefingClaimLeaseMs - 60'000, 0, true},  // its writer stopped
        {"13900000002", now - 20 * 60'000, 1, false},                                        // skipped
    };
    for (const auto& c : claims)
        exec("INSERT INTO ai_briefing_claims (user_id, day, slot, claimed_ms, done) SELECT id, '2026-12-14', 'am', " +
             std::to_string(c.claimed_ms) + ", " + std::to_string(c.done) + " FROM users WHERE phone = '" + c.phone +
             "'");
    backend::assistant::BriefingWriter writer(backend().services(), facts());
    EXPECT_EQ(run(writer.tick(now)), 2);  // the stopped writer's user and the one without a claim
    EXPECT_EQ(model.server().request_count(), 2u);
    // The fourth user has no claim and so no row here; it is the other half of the 2 above.
    for (const auto& c : claims) {
        auto work = [&](backend::store::Sql& sql) {
            int n = 0;
            const std::string phone = c.phone;  // bound by reference: it must outlive the statement
            sql.session << "SELECT COUNT(*) FROM ai_briefings b JOIN users u ON u.id = b.user_id WHERE u.phone = :p",
                soci::use(phone), soci::into(n);
            return n;
        };
        EXPECT_EQ(*backend().database().run_now(work), c.asked ? 1 : 0) << c.phone;
    }
}

TEST_P(Briefings, ThousandDueUsersCostOneFetchOfTheFactsAndOneModelCallEach) {
    constexpr int kUsers = 1000;
    clock_->ms = at(kMonday, 12, 5);
    sign_in_many(kUsers);
    // The wrapper takes its reference to the real model before the pointer is changed; the other
    // way round it would call itself.
    CountingModel counting(*backend().services().model);
    backend().services().model = &counting;
    backend::assistant::BriefingWriter writer(backend().services(), facts());
    EXPECT_EQ(run(writer.tick(at(kMonday, 12, 5))), kUsers);
    EXPECT_EQ(facts_asked.load(), 1);
    EXPECT_EQ(model.server().request_count(), static_cast<std::size_t>(kUsers));
    EXPECT_EQ(briefings_stored(), kUsers);
    // The calls overlap, within the writer's bound.
    EXPECT_GT(counting.most.load(), 1);
    EXPECT_LE(counting.most.load(), backend::assistant::kBriefingModelCalls);
}

TEST_P(Briefings, AFailedPassIsLoggedOnceWithItsCount) {
    constexpr int kUsers = 5;
    clock_->ms = at(kMonday, 15, 10);
    sign_in_many(kUsers);
    model.answer(Reply::json(R"({"error":"busy"})", 503));
    backend::assistant::BriefingWriter writer(backend().services(), facts());
    diag::Capture capture;
    EXPECT_EQ(run(writer.tick(at(kMonday, 15, 10))), 0);
    clock_->ms = at(kMonday, 15, 11);
    EXPECT_EQ(run(writer.tick(at(kMonday, 15, 11))), 0);
    EXPECT_EQ(model.server().request_count(), 2u * kUsers);  // tried once more each, then skipped for the slot
    std::vector<diag::Event> warnings;
    // Other parts of the backend may log too, so level and target narrow the list. One event then
    // means that the failures were gathered for the pass, and that the second pass, with nothing
    // to do, stayed silent.
    for (auto& e : capture.events())
        if (e.level == diag::Level::Warn && e.target == "backend::ai") warnings.push_back(e);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "briefings skipped");
    const auto count =
        std::find(warnings[0].fields.begin(), warnings[0].fields.end(), diag::Field{"count", std::to_string(kUsers)});
    EXPECT_NE(count, warnings[0].fields.end());
}

TEST_P(Briefings, NoneOnAWeekendOrWithoutAModel) {
    // kMonday is a Beijing midnight, so whole days taken from it are Beijing midnights too.
    const std::int64_t saturday = kMonday - 2 * 86'400'000;
    backend::assistant::BriefingWriter writer(backend().services(), facts());
    for (auto [h, m] : {std::pair{9, 0}, {12, 5}, {15, 10}}) EXPECT_EQ(tick(writer, at(saturday, h, m)), 0);
    EXPECT_EQ(tick(writer, at(saturday + 86'400'000, 9, 0)), 0);  // Sunday
    EXPECT_EQ(model.server().request_count(), 0u);
    // That midnight is 16:00 UTC on the 13th, so a date taken in UTC would be one day off here;
    // one millisecond earlier is the 13th in Beijing as well.
    EXPECT_EQ(backend::china_day(at(kMonday, 0, 0)), "2026-12-14");
    EXPECT_EQ(backend::china_day(at(kMonday, 0, 0) - 1), "2026-12-13");

    stop();
    // The settings are read at start, so they are emptied between stop() and start().
    model_ = {};
    start();
    backend::assistant::BriefingWriter without(backend().services(), facts());
    EXPECT_EQ(tick(without, at(kMonday, 9, 0)), 0);
    // Zero over the whole test: neither the weekend ticks nor the one without a model got as far
    // as fetching facts.
    EXPECT_EQ(facts_asked.load(), 0);
}

TEST_P(Briefings, MarketFactsAreQuotedOnceForThePassAndNameEachUsersOwnCodes) {
    clock_->ms = at(kMonday, 11, 0);
    const std::vector<std::pair<std::string, Json>> held{{"13800000001", Json::array({"sh600519", "sh000001"})},
                                                         {"13800000002", Json::array({"sz000001"})}};
    for (const auto& [phone, codes] : held)
        ASSERT_EQ(call("PUT", "/api/ai/watchlist-snapshot", Json{{"codes", codes}, {"user_added_stock", false}},
                       sign_in(phone))
                      .status,
                  200);
    std::vector<std::string> asked;
    int fetches = 0;
    bool fail = false;
    // The fake source returns the same three quotes whatever it is asked for; asked and fetches
    // record the calls.
    backend::anomaly::QuoteFetch quotes = [&](std::vector<std::string> codes)
        -> asio::awaitable<std::expected<std::vector<backend::anomaly::MoveQuote>, std::string>> {
        asked = codes;
        ++fetches;
        if (fail) co_return std::unexpected(std::string("all sources failed"));
        // The index comes back without a name, yet the text below must say 上证指数: the name does not
        // depend on the quote.
        co_return std::vector<backend::anomaly::MoveQuote>{{"sh000001", "", 3412.5, 3400.0},
                                                           {"sh600519", "贵州茅台", 1530.0, 1500.0},
                                                           {"sz000001", "平安银行", 11.0, 11.0}};
    };
    auto facts = backend::assistant::market_facts(
        backend().database(), [this] { return clock_->ms.load(); }, quotes);
    // The facts are keyed by user id, and the test only knows the phones.
    std::vector<std::string> ids;
    for (const auto& [phone, codes] : held) {
        auto work = [&phone](backend::store::Sql& sql) {
            std::string uid;
            sql.session << "SELECT id FROM users WHERE phone = :p", soci::use(phone), soci::into(uid);
            return uid;
        };
        ids.push_back(*backend().database().run_now(work));
    }
    auto pass = run(facts(ids));
    ASSERT_TRUE(pass.has_value()) << pass.error();
    EXPECT_EQ(fetches, 1);
    // Five indices come first, then the users' codes. The first user also holds sh000001, which is
    // not asked for twice: 5 + 3 - 1 = 7.
    EXPECT_EQ(asked, (std::vector<std::string>{"sh000001", "sz399001", "sz399006", "sh000300", "sh000688", "sh600519",
                                               "sz000001"}));
    auto first = run((*pass)(ids[0]));
    auto second = run((*pass)(ids[1]));
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(fetches, 1);
    // (3412.5 - 3400) / 3400 is 0.3676 %, shown as +0.37%.
    for (const auto* text : {&*first, &*second})
        EXPECT_NE(text->find("上证指数（sh000001 3412.50，涨跌幅 +0.37%）"), std::string::npos) << *text;
    // 1530 against 1500 is +2.00%, and each text holds its own user's stock and not the other's.
    EXPECT_NE(first->find("用户自选：\n- 贵州茅台（sh600519 1530.00，涨跌幅 +2.00%）\n"), std::string::npos) << *first;
    EXPECT_EQ(first->find("平安银行"), std::string::npos) << *first;
    EXPECT_NE(second->find("用户自选：\n- 平安银行（sz000001 11.00，涨跌幅 +0.00%）\n"), std::string::npos) << *second;
    EXPECT_EQ(second->find("贵州茅台"), std::string::npos) << *second;
    fail = true;
    // A failed quote fetch fails the pass as a whole; no user gets a text without prices.
    EXPECT_FALSE(run(facts(ids)).has_value());
}

INSTANTIATE_TEST_SUITE_P(Engines, Briefings, testing::Values(EngineKind::Sqlite, EngineKind::Postgres), engine_label);

}  // namespace
}  // namespace tw::test
