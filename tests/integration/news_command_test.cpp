// fetch_stock_news through tidewell-invoke against a loopback announcement service.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <string>

#include <gtest/gtest.h>

#include "fakes/run_awaitable.hpp"
#include "fakes/search_fakes.hpp"
#include "market/market_state.hpp"
#include "market/news/stock_news.hpp"
#include "util/diag.hpp"
#include "util/json.hpp"

namespace {

using tw::Json;
using tw::test::announcement;
using tw::test::FakeHttpServer;
using tw::test::Reply;

// Checks the stock news lookup from argument validation to the completion event, mostly by running
// the command binary and once by calling the function in-process. A test sets the fake's answer
// with serve, then calls news, which passes the arguments as JSON and the server's address in the
// environment. Results are read from the exit code, the printed JSON and the server's request log.
// googletest builds a new fixture for each test, so counts start at zero and then add up over the
// calls within it.
struct NewsFixture : ::testing::Test {
    FakeHttpServer srv;
    // The quote site address is never contacted here; it comes back as the Referer header. The
    // space before its variable separates the two assignments.
    tw::test::InvokeRun news(const std::string& code, const std::string& start, const std::string& end) const {
        Json args = {{"code", code}, {"startDate", start}, {"endDate", end}};
        return tw::test::run_invoke(TIDEWELL_INVOKE_BIN, "fetch_stock_news", args.dump(),
                                    tw::test::endpoint_env("EASTMONEY_NEWS", srv) +
                                        " TIDEWELL_ENDPOINT_EASTMONEY_QUOTE_SITE=https://quote.example.test");
    }
    // An answer stays in place for later calls until the next serve replaces it, so one serve can
    // cover several runs.
    void serve(Reply reply) { srv.route(std::string(tw::test::kAnnouncementPath), std::move(reply)); }
};

TEST_F(NewsFixture, ValidationTexts) {
    struct Case {
        const char* code;
        const char* start;
        const char* end;
        const char* text;
    };
    // Checks run in the order code, start date, end date, date order, span, and the first failure
    // gives the text. A code is quoted trimmed (" 60051a " gives 60051a), but a date keeps its
    // leading space. The last row spans 32 days, one more than allowed.
    const Case cases[] = {
        {"60051", "2024-01-01", "2024-01-02", "无效的股票代码: 60051"},
        {"6005190", "2024-01-01", "2024-01-02", "无效的股票代码: 6005190"},
        {" 60051a ", "2024-01-01", "2024-01-02", "无效的股票代码: 60051a"},
        {"６００５１９", "2024-01-01", "2024-01-02", "无效的股票代码: ６００５１９"},
        {"60051", "bad", "bad", "无效的股票代码: 60051"},  // the code is checked first
        {"600519", " 2024-01-05", "2024-01-06", "无效的资讯日期:  2024-01-05"},
        {"600519", "2024-1-05", "2024-01-06", "无效的资讯日期: 2024-1-05"},
        {"600519", "2024/01/05", "2024-01-06", "无效的资讯日期: 2024/01/05"},
        {"600519", "2024-02-30", "2024-03-01", "无效的资讯日期: 2024-02-30"},
        {"600519", "2024-13-01", "x", "无效的资讯日期: 2024-13-01"},  // start before end
        {"600519", "2024-01-01", "2024-01-32", "无效的资讯日期: 2024-01-32"},
        {"600519", "2024-01-02", "2024-01-01", "资讯结束日期不能早于开始日期"},
        {"600519", "2024-01-01", "2024-02-02", "资讯日期范围不能超过31天"},
    };
    for (const Case& c : cases) {
        auto r = news(c.code, c.start, c.end);
        EXPECT_EQ(r.exit_code, 1) << c.text;
        // dump() adds the quotes and escapes of a JSON string, so the raw output can be compared
        // directly.
        EXPECT_EQ(r.out, Json(c.text).dump()) << c.text;
    }
    EXPECT_EQ(srv.request_count(), 0u);

    // These two calls bypass news(), which always sends all three keys as strings and so could not
    // leave one out or send a number.
    auto missing =
        tw::test::run_invoke(TIDEWELL_INVOKE_BIN, "fetch_stock_news", R"({"code":"600519","startDate":"2024-01-01"})");
    EXPECT_EQ(missing.out, Json("invalid args `endDate` for command `fetch_stock_news`: command fetch_stock_news "
                                "missing required key endDate")
                               .dump());
    auto typed = tw::test::run_invoke(TIDEWELL_INVOKE_BIN, "fetch_stock_news",
                                      R"({"code":600519,"startDate":"2024-01-01","endDate":"2024-01-02"})");
    EXPECT_EQ(
        typed.out,
        Json("invalid args `code` for command `fetch_stock_news`: invalid type: integer `600519`, expected a string")
            .dump());
}

TEST_F(NewsFixture, QueryStringAndHeader) {
    serve(Reply::json(tw::test::announcement_body({})));
    // The two ends of the permitted range: 1 January to 1 February is exactly 31 days, and start
    // and end may be the same day, here a leap day.
    for (auto [start, end] : {std::pair{"2024-01-01", "2024-02-01"}, std::pair{"2024-02-29", "2024-02-29"}}) {
        auto r = news(" 600519 ", start, end);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(r.out, "[]");
        auto log = srv.requests();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().path, tw::test::kAnnouncementPath);
        // The padded code must arrive trimmed. Building a std::string first lets the plain char
        // pointers start and end be appended with +.
        EXPECT_EQ(log.back().query, std::string("sr=-1&page_size=50&page_index=1&ann_type=A&client_source=web"
                                                "&stock_list=600519&begin_time=") +
                                        start + "&end_time=" + end);
        EXPECT_EQ(log.back().header("Referer"), "https://quote.example.test");
    }
    EXPECT_EQ(srv.request_count(), 2u);
}

TEST_F(NewsFixture, SixNearestTheMiddleOnePerId) {
    // Window 2024-01-01 .. 2024-01-31: the middle is 2024-01-16 00:00 Beijing time.
    serve(Reply::json(tw::test::announcement_body({
        announcement("A1", "一月一日", "2024-01-01 00:00:00", "临时公告"),
        announcement("A2", "重复远", "2024-01-26 09:00:00"),
        announcement("A3", "一月十五", "2024-01-15 00:00:00", "定期报告"),
        announcement("A4", "一月十七", "2024-01-17 00:00:00"),
        announcement("A2", "重复近", "2024-01-16 06:00:00"),
        announcement("A5", "一月十日", "2024-01-10 12:00:00"),
        announcement("A6", "月末", "2024-01-31 23:59:59"),
        announcement("A7", "一月二十", "2024-01-20 00:00:00"),
        announcement("A8", "二月", "2024-02-01 00:00:00"),  // past the end day
        announcement("A9", "一月十八", "2024-01-18 08:00:00"),
        announcement("", "无编号", "2024-01-16 00:00:00"),
    })));
    auto r = news("600519", "2024-01-01", "2024-01-31");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const Json got = Json::parse(r.out);
    ASSERT_EQ(got.size(), 6u);
    std::vector<std::string> ids;
    for (const Json& n : got) ids.push_back(n["id"]);
    // Distances: A2 6 h, A3 = A4 1 day (reply order), A9 2 d 8 h, A7 4 d, A5 5 d 12 h; A2's far copy is dropped.
    EXPECT_EQ(ids, (std::vector<std::string>{"A2", "A3", "A4", "A9", "A7", "A5"}));
    // Times are read as Beijing time: 06:00 on the 16th is 22:00 UTC on the 15th, hence
    // 1705356000000. An announcement given no category yields an empty string.
    EXPECT_EQ(got[0], Json::parse(R"({"id":"A2","title":"重复近","publishedAt":1705356000000,"source":"东方财富公告",)"
                                  R"("category":""})"));
    EXPECT_EQ(got[1]["category"], "定期报告");
    EXPECT_EQ(got[1]["publishedAt"], 1705248000000);
}

TEST_F(NewsFixture, ReplyFailures) {
    struct Case {
        const char* what;
        Reply reply;
        const char* text;  // exact, or a prefix when ending in ": "
    };
    Reply declared_big = Reply::json("{}");
    // One byte over 2 MiB, while the body is just two bytes: the refusal has to come from the
    // declared length.
    declared_big.content_length = 2'097'153;
    // 204 counts as success, so it passes the status check and fails later, when the empty body is
    // parsed.
    Reply no_content = Reply::bytes("", 204);
    // The body is valid JSON but ten bytes short of the promised length, so the failure arises in
    // reading and not in parsing.
    Reply cut = Reply::json(tw::test::announcement_body({}));
    cut.content_length = cut.body.size() + 10;
    const Case cases[] = {
        {"no data", Reply::json(R"({"success":1})"), "东财资讯响应缺少公告列表"},
        {"data null", Reply::json(R"({"data":null})"), "东财资讯响应缺少公告列表"},
        {"list object", Reply::json(R"({"data":{"list":{}}})"), "东财资讯响应缺少公告列表"},
        {"not an object", Reply::json(R"([1])"), "东财资讯响应缺少公告列表"},
        {"404", Reply::json("{}", 404), "东财资讯请求失败: "},
        {"503", Reply::json("{}", 503), "东财资讯请求失败: "},
        {"204", no_content, "东财资讯响应解析失败: "},
        {"not JSON", Reply::text("<html>", "text/html"), "东财资讯响应解析失败: "},
        {"trailing", Reply::json(R"({"data":{"list":[]}} x)"), "东财资讯响应解析失败: "},
        {"declared too large", declared_big, "东财资讯响应体过大"},
        {"read failure", cut, "东财资讯响应读取失败: "},
    };
    for (const Case& c : cases) {
        serve(c.reply);
        auto r = news("600519", "2024-01-01", "2024-01-31");
        EXPECT_EQ(r.exit_code, 1) << c.what;
        const std::string text = Json::parse(r.out, nullptr, false).get<std::string>();
        const std::string want = c.text;
        // The ending of the expected text selects the comparison. For a prefix, the size test also
        // demands that some cause follows the colon.
        if (want.ends_with(": ")) {
            EXPECT_TRUE(text.starts_with(want) && text.size() > want.size()) << c.what << ": " << text;
        } else {
            EXPECT_EQ(text, want) << c.what;
        }
    }
}

TEST_F(NewsFixture, BodyCapIsCountedWhileReading) {
    // Exactly 2 MiB passes.
    std::string exact = tw::test::announcement_body({});
    // Trailing spaces are legal JSON whitespace, so the padded body still parses and size alone is
    // under test.
    exact.append(2'097'152 - exact.size(), ' ');
    serve(Reply::json(exact));
    auto ok = news("600519", "2024-01-01", "2024-01-31");
    EXPECT_EQ(ok.exit_code, 0) << ok.out;
    EXPECT_EQ(ok.out, "[]");

    // A body without a declared length stops being read once it passes the cap.
    Reply endless = Reply::json(std::string(8 * 1024 * 1024, ' '));
    // Chunked transfer gives the client no length to reject up front. With 1 MiB chunks, the count
    // can pass 2 MiB no earlier than the third of eight.
    endless.chunked = true;
    endless.chunk_size = 1024 * 1024;
    serve(endless);
    auto big = news("600519", "2024-01-01", "2024-01-31");
    EXPECT_EQ(big.exit_code, 1);
    EXPECT_EQ(big.out, Json("东财资讯响应体过大").dump());
    auto log = srv.requests();
    ASSERT_EQ(log.size(), 2u);
    // The server notices the closed connection a little later than the command returns, hence a
    // wait with a limit.
    EXPECT_TRUE(srv.wait_client_closed(1, std::chrono::seconds(2)));  // the client hung up mid-body
}

TEST_F(NewsFixture, SlowServiceTimesOut) {
    serve(Reply::hang_up());
    auto r = news("600519", "2024-01-01", "2024-01-31");
    EXPECT_EQ(r.exit_code, 1);
    const std::string text = Json::parse(r.out, nullptr, false).get<std::string>();
    // The text may stand alone or carry a cause after a colon. No elapsed time is measured here;
    // the limit is seen only in the message.
    EXPECT_TRUE(text == "东财资讯请求超过1200ms" || text.starts_with("东财资讯请求超过1200ms: ")) << text;
}

TEST_F(NewsFixture, CompletionEvent) {
    serve(Reply::json(tw::test::announcement_body({announcement("A1", "t", "2024-01-02 10:00:00")})));
    auto state = tw::market::MarketState::create().value();
    // Events are captured within this process, which is why the function is called directly and
    // not through the binary. The capture has to exist before the first run.
    tw::diag::Capture capture;
    tw::net::Endpoints hosts = tw::net::Endpoints::defaults();
    hosts.eastmoney_news = srv.base_url();
    // The dates are taken by value and moved on, so the call receives strings of its own. run
    // waits for the result, which keeps the three lookups in sequence.
    auto run = [&](std::string start, std::string end) {
        return tw::test::run(
            tw::market::fetch_stock_news(state->quote_client, " 600519 ", std::move(start), std::move(end), hosts));
    };
    auto items = run("2024-01-01", "2024-01-03");
    ASSERT_TRUE(items.has_value()) << items.error();
    EXPECT_EQ(items->size(), 1u);
    EXPECT_FALSE(run("2024-01-03", "2024-01-01").has_value());  // failures emit nothing
    serve(Reply::json(tw::test::announcement_body({})));
    ASSERT_TRUE(run("2024-01-01", "2024-01-01").has_value());

    auto events = capture.events();
    // Three runs but two events, because the reversed dates failed. Stopping here on a wrong count
    // protects the indexing below.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, tw::diag::Level::Info);
    EXPECT_EQ(events[0].target, "market::stock_news");
    EXPECT_EQ(events[0].message, "historical stock news fetch completed");
    ASSERT_EQ(events[0].fields.size(), 6u);
    using F = std::pair<std::string, std::string>;
    EXPECT_EQ(events[0].fields[0], (F{"source", "eastmoney"}));
    // The event carries the trimmed code, although the call passed " 600519 ".
    EXPECT_EQ(events[0].fields[1], (F{"code", "600519"}));
    EXPECT_EQ(events[0].fields[2], (F{"start_date", "2024-01-01"}));
    EXPECT_EQ(events[0].fields[3], (F{"end_date", "2024-01-03"}));
    EXPECT_EQ(events[0].fields[4], (F{"result_count", "1"}));
    // The duration differs from run to run, so only the field's name is compared.
    EXPECT_EQ(events[0].fields[5].first, "elapsed_ms");
    EXPECT_EQ(events[1].fields[4], (F{"result_count", "0"}));
}

TEST(NewsUrl, UnparsableBaseUrl) {
    // The single quotes keep the value with its spaces together as one assignment. No fixture is
    // needed, since an address that cannot be parsed fails before there is a host to ask.
    auto r = tw::test::run_invoke(TIDEWELL_INVOKE_BIN, "fetch_stock_news",
                                  R"({"code":"600519","startDate":"2024-01-01","endDate":"2024-01-02"})",
                                  "TIDEWELL_ENDPOINT_EASTMONEY_NEWS='not a url'");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Json::parse(r.out).get<std::string>().starts_with("东财资讯地址无效: ")) << r.out;
}

}  // namespace
