// The briefings on both engines with a fake clock and a loopback model: the three slots of a trading day written
// once each, a failed slot tried once more and then skipped, none on a weekend, and GET /ai/briefings.
#include <gtest/gtest.h>

#include <atomic>

#include "backend/ai/briefings.hpp"
#include "backend/anomaly/anomaly_producer.hpp"
#include "backend/core/route_values.hpp"
#include "backend_harness.hpp"
#include "fakes/fake_model.hpp"
#include "fakes/run_awaitable.hpp"
#include "util/json_dump.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Monday 2026-12-14 00:00 Beijing time.
constexpr std::int64_t kMonday = 1'797'177'600'000;

std::int64_t at(std::int64_t day_start, int hour, int minute) { return day_start + (hour * 60 + minute) * 60'000LL; }

std::string briefing_answer(const std::string& title) {
    Json b{{"title", title},
           {"points", Json::array({"沪指小幅高开", "成交额较昨日放大"})},
           {"content", "早盘三大指数小幅高开。"},
           {"sources", Json::array({Json{{"name", "上交所"}, {"url", "https://www.sse.com.cn/"}},
                                    Json{{"name", "plain"}, {"url", "http://example.com/"}}})}};
    return util::dump_json(b);
}

class Briefings : public BackendTest {
protected:
    void SetUp() override {
        model_.url = model.base_url();
        model_.name = "fake-model";
        model_.gap_timeout = 2s;
        BackendTest::SetUp();
        model.answer(model_reply(ModelScript{{briefing_answer("早盘速览")}}));
    }

    // The harness's sessions last an hour: the signed-in users sign in again shortly before each tick.
    int tick(backend::ai::BriefingWriter& writer, std::int64_t now) {
        clock_->ms = now - 60'000;
        for (const auto& phone : signed_in) sign_in(phone);
        clock_->ms = now;
        return run(writer.tick(now));
    }

    backend::ai::BriefingFacts facts() {
        return [this](const std::string& user) -> asio::awaitable<std::expected<std::string, std::string>> {
            ++facts_asked;
            if (facts_fail) co_return std::unexpected(std::string("quotes unavailable"));
            co_return "上证指数 3400.12 +0.35%（用户 " + user.substr(0, 2) + "）";
        };
    }

    FakeModel model;
    std::vector<std::string> signed_in{"13800000001"};
    std::atomic<int> facts_asked{0};
    bool facts_fail = false;
};

TEST_P(Briefings, ThreeSlotsOfATradingDayAreWrittenOnceEach) {
    backend::ai::BriefingWriter writer(backend().services(), facts());
    const std::vector<std::pair<std::int64_t, int>> steps{
        {at(kMonday, 8, 59), 0}, {at(kMonday, 9, 0), 1},  {at(kMonday, 9, 30), 0},  {at(kMonday, 12, 4), 0},
        {at(kMonday, 12, 5), 1}, {at(kMonday, 15, 9), 0}, {at(kMonday, 15, 10), 1}, {at(kMonday, 23, 59), 0},
    };
    for (const auto& [now, written] : steps) EXPECT_EQ(tick(writer, now), written) << (now - kMonday) / 60'000;
    EXPECT_EQ(model.server().request_count(), 3u);
    // A second writer (another process, or this one restarted) finds nothing missing.
    backend::ai::BriefingWriter again(backend().services(), facts());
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

    EXPECT_EQ(call("GET", "/api/ai/briefings?day=2026-12-13", std::nullopt, token).body["briefings"], Json::array());
    for (const char* bad : {"", "?day=2026-1-14", "?day=20261214", "?day=2026-12-14%27"})
        EXPECT_EQ(call("GET", std::string("/api/ai/briefings") + bad, std::nullopt, token).status, 400) << bad;
    EXPECT_EQ(call("GET", "/api/ai/briefings?day=2026-12-14", std::nullopt, sign_in("13800000002")).body["briefings"],
              Json::array());
}

TEST_P(Briefings, AFailedSlotIsTriedOnceMoreThenSkipped) {
    backend::ai::BriefingWriter writer(backend().services(), facts());
    std::atomic<int> asked{0};
    // am: the first answer is refused by the model, the second is good.
    model.answer([&](const FakeRequest&) {
        return ++asked == 1 ? Reply::json(R"({"error":"busy"})", 503)
                            : model_reply(ModelScript{{briefing_answer("早盘")}});
    });
    EXPECT_EQ(tick(writer, at(kMonday, 9, 0)), 1);
    EXPECT_EQ(asked.load(), 2);
    // noon: two answers that are not briefings (one gives advice): skipped, and not tried again in that slot.
    asked = 0;
    model.answer([&](const FakeRequest&) {
        return model_reply(
            ModelScript{{asked++ == 0 ? std::string("不是 JSON") : briefing_answer("午间：建议买入银行股")}});
    });
    EXPECT_EQ(tick(writer, at(kMonday, 12, 5)), 0);
    EXPECT_EQ(tick(writer, at(kMonday, 12, 30)), 0);
    EXPECT_EQ(asked.load(), 2);
    // close: the facts cannot be had; the model is not asked.
    facts_fail = true;
    asked = 0;
    EXPECT_EQ(tick(writer, at(kMonday, 15, 10)), 0);
    EXPECT_EQ(asked.load(), 0);
    EXPECT_EQ(facts_asked.load(), 2 + 2 + 2);

    const auto token = sign_in("13800000001");
    auto list = call("GET", "/api/ai/briefings?day=2026-12-14", std::nullopt, token).body["briefings"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["slot"], "am");
}

TEST_P(Briefings, NoneOnAWeekendOrWithoutAModel) {
    const std::int64_t saturday = kMonday - 2 * 86'400'000;
    backend::ai::BriefingWriter writer(backend().services(), facts());
    for (auto [h, m] : {std::pair{9, 0}, {12, 5}, {15, 10}}) EXPECT_EQ(tick(writer, at(saturday, h, m)), 0);
    EXPECT_EQ(tick(writer, at(saturday + 86'400'000, 9, 0)), 0);  // Sunday
    EXPECT_EQ(model.server().request_count(), 0u);
    EXPECT_EQ(backend::china_day(at(kMonday, 0, 0)), "2026-12-14");
    EXPECT_EQ(backend::china_day(at(kMonday, 0, 0) - 1), "2026-12-13");

    stop();
    model_ = {};
    start();
    backend::ai::BriefingWriter without(backend().services(), facts());
    EXPECT_EQ(tick(without, at(kMonday, 9, 0)), 0);
    EXPECT_EQ(facts_asked.load(), 0);
}

TEST_P(Briefings, MarketFactsNameTheIndicesTheUsersCodesAndTheDaysNotices) {
    clock_->ms = at(kMonday, 11, 0);
    const auto token = sign_in("13800000001");
    ASSERT_EQ(call("PUT", "/api/ai/watchlist-snapshot",
                   Json{{"codes", Json::array({"sh600519", "sh000001"})}, {"user_added_stock", false}}, token)
                  .status,
              200);
    std::vector<std::string> asked;
    bool fail = false;
    backend::anomaly::QuoteFetch quotes = [&](std::vector<std::string> codes)
        -> asio::awaitable<std::expected<std::vector<backend::anomaly::MoveQuote>, std::string>> {
        asked = codes;
        if (fail) co_return std::unexpected(std::string("all sources failed"));
        co_return std::vector<backend::anomaly::MoveQuote>{{"sh000001", "", 3412.5, 3400.0},
                                                           {"sh600519", "贵州茅台", 1530.0, 1500.0}};
    };
    auto facts = backend::ai::market_facts(
        backend().database(), [this] { return clock_->ms.load(); }, quotes);
    auto work = [](backend::store::Sql& sql) {
        std::string uid;
        sql.session << "SELECT id FROM users WHERE phone = '13800000001'", soci::into(uid);
        return uid;
    };
    const std::string id = *backend().database().run_now(work);
    auto text = run(facts(id));
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(asked,
              (std::vector<std::string>{"sh000001", "sz399001", "sz399006", "sh000300", "sh000688", "sh600519"}));
    EXPECT_NE(text->find("上证指数（sh000001 3412.50，涨跌幅 +0.37%）"), std::string::npos) << *text;
    EXPECT_NE(text->find("用户自选：\n- 贵州茅台（sh600519 1530.00，涨跌幅 +2.00%）"), std::string::npos) << *text;
    fail = true;
    EXPECT_FALSE(run(facts(id)).has_value());
}

INSTANTIATE_TEST_SUITE_P(Engines, Briefings, testing::Values(EngineKind::Sqlite, EngineKind::Postgres), engine_label);

}  // namespace
}  // namespace tw::test
