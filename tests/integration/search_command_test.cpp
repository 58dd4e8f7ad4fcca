// search_stocks through tidewell-invoke against a loopback suggestion service.
#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "fakes/search_fakes.hpp"
#include "util/json.hpp"

namespace {

using tw::Json;
using tw::test::FakeHttpServer;
using tw::test::FakeRequest;
using tw::test::Reply;

// A scripted sequence of replies; the last one repeats.
tw::test::Handler sequence(std::vector<Reply> replies) {
    // Held by shared_ptr so that copies of the handler share one position in the script.
    auto n = std::make_shared<std::atomic<std::size_t>>(0);
    return [replies = std::move(replies), n](const FakeRequest&) {
        const std::size_t i = n->fetch_add(1);
        // With two replies the indexes run 0, 1, 1 and so on. An empty list is not allowed,
        // because there would be no element to return.
        return replies[std::min(i, replies.size() - 1)];
    };
}

// Each search starts the tool anew, so no cache entry carries over from one call to the next and
// an identical query reaches the server again. The server itself lives for the whole test, so its
// request count adds up over several calls.
struct SearchFixture : ::testing::Test {
    FakeHttpServer srv;
    // Builds the environment as space-separated assignments, hence the leading space in the second
    // part. The main site set here is what the tool sends as the Referer header.
    std::string env() const {
        return tw::test::endpoint_env("EASTMONEY_SEARCH", srv) +
               " TIDEWELL_ENDPOINT_EASTMONEY_MAIN_SITE=https://www.example-main.test";
    }
    tw::test::InvokeRun search(const std::string& args_json) const {
        return tw::test::run_invoke(TIDEWELL_INVOKE_BIN, "search_stocks", args_json, env());
    }
    // For calls that must fail: expects exit code 1 and returns the parsed output. Parsing runs
    // with exceptions off, so output that is not JSON gives a discarded value and a failed
    // comparison in the caller instead of a throw.
    Json error_of(const std::string& args_json) const {
        auto r = search(args_json);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        return Json::parse(r.out, nullptr, false);
    }
};

// Malformed arguments are refused before a search starts, so the server sees no request. The error
// is a bare JSON string here, unlike the object with code and message that a failed search gives.
TEST_F(SearchFixture, ArgumentErrorsAreTheCommandLayersTexts) {
    struct Case {
        const char* args;
        const char* text;
    };
    // Key names are case-sensitive ("Q" does not count as "q"), and 10.0 is refused as a limit
    // although its value is whole. The arguments may also come as an array of exactly four
    // elements: one is too few, five too many.
    const Case cases[] = {
        {R"({})", "invalid args `args` for command `search_stocks`: command search_stocks missing required key args"},
        {R"({"args":null})",
         "invalid args `args` for command `search_stocks`: invalid type: null, expected struct SearchArgs"},
        {R"({"args":{"Q":"a"}})", "invalid args `args` for command `search_stocks`: missing field `q`"},
        {R"({"args":{"q":5}})",
         "invalid args `args` for command `search_stocks`: invalid type: integer `5`, expected a string"},
        {R"({"args":{"q":"a","limit":2.5}})",
         "invalid args `args` for command `search_stocks`: invalid type: floating point `2.5`, expected u32"},
        {R"({"args":{"q":"a","limit":10.0}})",
         "invalid args `args` for command `search_stocks`: invalid type: floating point `10.0`, expected u32"},
        {R"({"args":{"q":"a","limit":-1}})",
         "invalid args `args` for command `search_stocks`: invalid value: integer `-1`, expected u32"},
        {R"({"args":{"q":"a","limit":"10"}})",
         "invalid args `args` for command `search_stocks`: invalid type: string \"10\", expected u32"},
        {R"({"args":{"q":"a","markets":"sh"}})",
         "invalid args `args` for command `search_stocks`: invalid type: string \"sh\", expected a sequence"},
        {R"({"args":{"q":"a","markets":[null]}})",
         "invalid args `args` for command `search_stocks`: invalid type: null, expected a string"},
        {R"({"args":["a"]})",
         "invalid args `args` for command `search_stocks`: invalid length 1, expected struct SearchArgs with 4 "
         "elements"},
        {R"({"args":["a",null,null,null,null]})",
         "invalid args `args` for command `search_stocks`: invalid length 5, expected fewer elements in array"},
    };
    // Json(c.text) is a JSON string value, so the whole message must match, not just a part of it.
    for (const Case& c : cases) EXPECT_EQ(error_of(c.args), Json(c.text)) << c.args;
    EXPECT_EQ(srv.request_count(), 0u);
}

TEST_F(SearchFixture, BlankQueryAnswersEmptyWithoutARequest) {
    // In the raw literal the backslash and t reach the JSON parser, which turns them into a tab.
    // The second query also holds a full-width space, so trimming has to cover more than ASCII
    // blanks.
    for (const char* args : {R"({"args":{"q":""}})", R"({"args":{"q":" \t　 "}})"}) {
        auto r = search(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "[]");
    }
    EXPECT_EQ(srv.request_count(), 0u);
}

// The limit is 32 characters: 33 letters are refused without a request, and 32 Chinese characters
// pass.
TEST_F(SearchFixture, QueryLengthIsCountedInCharacters) {
    EXPECT_EQ(error_of(R"({"args":{"q":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}})"),
              Json::parse(R"({"code":"SOURCE_UNAVAILABLE","message":"invalid query length: 33"})"));
    EXPECT_EQ(srv.request_count(), 0u);

    srv.route(std::string(tw::test::kSuggestPath), Reply::json(tw::test::suggest_body_mixed()));
    std::string q;
    // Each of these characters takes 3 bytes in UTF-8, so the query is 96 bytes long. A check that
    // counted bytes would refuse it.
    for (int i = 0; i < 32; ++i) q += "茅";
    auto r = search(R"({"args":{"q":")" + q + R"("}})");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(srv.request_count(), 1u);
}

// Pins the exact request line that the arguments turn into: trimming, escaping, the clamped limit
// and the Referer.
TEST_F(SearchFixture, QueryStringAndHeaderByteForByte) {
    srv.route(std::string(tw::test::kSuggestPath), Reply::json(tw::test::suggest_body_mixed()));
    struct Case {
        const char* args;
        const char* query;
    };
    // The outer blanks are trimmed while the inner one becomes "+". The characters * - . _ stay as
    // they are, but "~" turns into %7E. The count is 10 when no limit is given and is clamped to
    // 1..20 otherwise: 0 gives 1, and 25 or the largest u32 gives 20. In the array form the second
    // element is the limit, so 7 gives count=7.
    const Case cases[] = {
        {R"({"args":{"q":" 贵州 茅台 "}})", "input=%E8%B4%B5%E5%B7%9E+%E8%8C%85%E5%8F%B0&type=14&count=10"},
        {R"({"args":{"q":"a,b+c&d=e*-._~","limit":0}})", "input=a%2Cb%2Bc%26d%3De*-._%7E&type=14&count=1"},
        {R"({"args":{"q":"AAPL","limit":25}})", "input=AAPL&type=14&count=20"},
        {R"({"args":{"q":"AAPL","limit":20}})", "input=AAPL&type=14&count=20"},
        {R"({"args":{"q":"AAPL","limit":4294967295}})", "input=AAPL&type=14&count=20"},
        {R"({"args":["AAPL",7,null,null]})", "input=AAPL&type=14&count=7"},
    };
    for (const Case& c : cases) {
        // The server is shared by the cases and its log keeps growing, so each case is checked
        // against the count taken just before it.
        const std::size_t before = srv.request_count();
        auto r = search(c.args);
        ASSERT_EQ(r.exit_code, 0) << c.args << " " << r.out;
        auto log = srv.requests();
        ASSERT_EQ(log.size(), before + 1) << c.args;  // a non-empty first reply: one request
        EXPECT_EQ(log.back().method, "GET");
        EXPECT_EQ(log.back().path, tw::test::kSuggestPath);
        EXPECT_EQ(log.back().query, c.query) << c.args;
        EXPECT_EQ(log.back().header("Referer"), "https://www.example-main.test");
    }
}

// Checks each field of each mapped item, then how filter and limit work together.
TEST_F(SearchFixture, MapsTheReplyInOrder) {
    srv.route(std::string(tw::test::kSuggestPath), Reply::json(tw::test::suggest_body_mixed()));
    // The trace id uses the camel-case key traceId and leaves no mark on the result.
    auto r = search(R"({"args":{"q":"x","traceId":"t-1"}})");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const Json got = Json::parse(r.out);
    // The eastmoney id is a market number, a dot and the code: 1 for sh, 0 for both sz and bj, 116
    // for hk, 105 for the NASDAQ item and 107 for the NYSE ARCA one. The tencent entry may be
    // null, as for AAPL, while SPY gets ids with a suffix. The venue is null for the mainland
    // items.
    const Json want = Json::parse(R"([
      {"code":"600519","name":"贵州茅台","market":"sh","symbol":"600519","instrumentType":"stock","venue":null,
       "currency":"CNY","providerIds":{"eastmoney":"1.600519","tencent":{"quote":"sh600519","kline":"sh600519"},
       "sina":"sh600519"},"pinyin":"GZMT","initials":null},
      {"code":"000001","name":"平安银行","market":"sz","symbol":"000001","instrumentType":"stock","venue":null,
       "currency":"CNY","providerIds":{"eastmoney":"0.000001","tencent":{"quote":"sz000001","kline":"sz000001"},
       "sina":"sz000001"},"pinyin":"PAYH","initials":null},
      {"code":"830799","name":"艾融软件","market":"bj","symbol":"830799","instrumentType":"stock","venue":null,
       "currency":"CNY","providerIds":{"eastmoney":"0.830799","tencent":{"quote":"bj830799","kline":"bj830799"},
       "sina":"bj830799"},"pinyin":"ARRJ","initials":null},
      {"code":"510300","name":"沪深300ETF","market":"sh","symbol":"510300","instrumentType":"etf","venue":null,
       "currency":"CNY","providerIds":{"eastmoney":"1.510300","tencent":{"quote":"sh510300","kline":"sh510300"},
       "sina":"sh510300"},"pinyin":"HS300ETF","initials":null},
      {"code":"00700","name":"腾讯控股","market":"hk","symbol":"00700","instrumentType":"stock","venue":"HK",
       "currency":"HKD","providerIds":{"eastmoney":"116.00700","tencent":{"quote":"hk00700","kline":"hk00700"},
       "sina":"rt_hk00700"},"pinyin":"TXKG","initials":null},
      {"code":"AAPL","name":"苹果","market":"us","symbol":"AAPL","instrumentType":"stock","venue":"NASDAQ",
       "currency":"USD","providerIds":{"eastmoney":"105.AAPL","tencent":null,"sina":"gb_aapl"},"pinyin":"PG",
       "initials":null},
      {"code":"SPY","name":"SPDR标普500ETF","market":"us","symbol":"SPY","instrumentType":"etf","venue":"NYSE ARCA",
       "currency":"USD","providerIds":{"eastmoney":"107.SPY","tencent":{"quote":"SPY.AM","kline":"usSPY.AM"},
       "sina":"gb_spy"},"pinyin":"SPY","initials":null}
    ])");
    EXPECT_EQ(got, want);
    // Keys in the record's order.
    EXPECT_TRUE(r.out.starts_with(R"([{"code":"600519","name":"贵州茅台","market":"sh","symbol":"600519",)")) << r.out;

    // The filter has to run before the limit. The first two items of the reply are sh and sz, so
    // cutting to two first would leave nothing for us and hk.
    auto limited = search(R"({"args":{"q":"x","limit":2,"markets":["us","hk"]}})");
    ASSERT_EQ(limited.exit_code, 0);
    const Json two = Json::parse(limited.out);
    ASSERT_EQ(two.size(), 2u);
    // The result keeps the order of the reply, not of the filter, which names us before hk.
    EXPECT_EQ(two[0]["code"], "00700");
    EXPECT_EQ(two[1]["code"], "AAPL");
}

// A search makes at most two attempts. The second follows when the first failed or gave no items,
// and its outcome is then the answer.
TEST_F(SearchFixture, SecondAttemptAfterAFailedOrEmptyFirst) {
    struct Case {
        const char* what;
        std::vector<Reply> replies;
        std::size_t requests;
        const char* out;  // JSON prefix of the answer
        int exit_code;
    };
    const Reply mixed = Reply::json(tw::test::suggest_body_mixed());
    const Reply empty = Reply::json(tw::test::suggest_body_empty());
    const Reply bad_gateway = Reply::text("bad gateway", "text/plain", 502);
    // "502 then empty" succeeds with an empty list, while "empty then 502" fails: the earlier
    // outcome is dropped in both. A reply of {} and a null table count as empty lists, not as
    // errors. "items first" has a 502 waiting that must not be asked for.
    const Case cases[] = {
        {"502 then items", {bad_gateway, mixed}, 2, R"([{"code":"600519")", 0},
        {"empty then items", {empty, mixed}, 2, R"([{"code":"600519")", 0},
        {"502 then empty", {bad_gateway, empty}, 2, "[]", 0},
        {"empty twice", {empty, Reply::json("{}")}, 2, "[]", 0},
        {"null table, retried", {Reply::json(R"({"QuotationCodeTable":null})"), empty}, 2, "[]", 0},
        {"empty then 502",
         {empty, bad_gateway},
         2,
         R"({"code":"SOURCE_UNAVAILABLE","message":"eastmoney status=502 Bad Gateway"})",
         1},
        {"items first", {mixed, bad_gateway}, 1, R"([{"code":"600519")", 0},
    };
    for (const Case& c : cases) {
        // A new server for each case, so the count and the log start empty.
        FakeHttpServer s;
        s.route(std::string(tw::test::kSuggestPath), sequence(c.replies));
        auto r = tw::test::run_invoke(TIDEWELL_INVOKE_BIN, "search_stocks", R"({"args":{"q":"茅台"}})",
                                      tw::test::endpoint_env("EASTMONEY_SEARCH", s));
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
        // substr() shortens the length when the output is shorter than expected, so this gives a
        // failed comparison and not an exception.
        EXPECT_EQ(r.out.substr(0, std::string(c.out).size()), c.out) << c.what << ": " << r.out;
        EXPECT_EQ(s.request_count(), c.requests) << c.what;
        // Each attempt is built afresh: the same query both times.
        auto log = s.requests();
        // "items first" makes one request, which leaves nothing to compare.
        if (log.size() == 2) {
            EXPECT_EQ(log[0].query, log[1].query);
        }
    }
}

// The query "__warm__" is exempt from the second attempt. For an ordinary query an empty reply
// like this one would lead to two requests.
TEST_F(SearchFixture, TheWarmUpQueryIsAskedOnce) {
    // The single reply repeats, so a second attempt would also succeed; the request count below is
    // what would reveal it.
    srv.route(std::string(tw::test::kSuggestPath), sequence({Reply::json(tw::test::suggest_body_empty())}));
    auto r = search(R"({"args":{"q":"__warm__","limit":1}})");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.substr(0, 2), "[]") << r.out;
    EXPECT_EQ(srv.request_count(), 1u);
}

// The server gives the same status both times, so both attempts fail and two requests are counted.
TEST_F(SearchFixture, StatusesOutside2xxAreSourceUnavailable) {
    struct Case {
        int status;
        const char* message;
    };
    for (const Case& c :
         {Case{404, "eastmoney status=404 Not Found"}, Case{429, "eastmoney status=429 Too Many Requests"},
          Case{503, "eastmoney status=503 Service Unavailable"},
          Case{500, "eastmoney status=500 Internal Server Error"}, Case{304, "eastmoney status=304 Not Modified"}}) {
        FakeHttpServer s;
        // Apart from 304 the body is a valid list with items, so a failure here can come from the
        // status alone.
        Reply reply = Reply::json(tw::test::suggest_body_mixed(), c.status);
        // A 304 response carries no body in HTTP.
        if (c.status == 304) reply.body.clear();
        s.route(std::string(tw::test::kSuggestPath), reply);
        auto r = tw::test::run_invoke(TIDEWELL_INVOKE_BIN, "search_stocks", R"({"args":{"q":"x"}})",
                                      tw::test::endpoint_env("EASTMONEY_SEARCH", s));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(Json::parse(r.out, nullptr, false), (Json{{"code", "SOURCE_UNAVAILABLE"}, {"message", c.message}}))
            << r.out;
        EXPECT_EQ(s.request_count(), 2u) << c.status;
    }
}

// The first attempt gets an empty reply, so just the second one hangs. The test waits through one
// timeout, and the error comes from the last attempt.
TEST_F(SearchFixture, TimeoutIsSourceTimeout) {
    srv.route(std::string(tw::test::kSuggestPath),
              sequence({Reply::json(tw::test::suggest_body_empty()), Reply::hang_up()}));
    const Json e = error_of(R"({"args":{"q":"x"}})");
    EXPECT_EQ(e["code"], "SOURCE_TIMEOUT");
    EXPECT_TRUE(e["message"].get<std::string>().starts_with("eastmoney: ")) << e;
    EXPECT_EQ(srv.request_count(), 2u);
}

// A failed connection has its own code, and its message lacks the "eastmoney" prefix that status,
// timeout and schema errors carry.
TEST_F(SearchFixture, TransportFailureIsNetworkError) {
    std::string env;
    {
        FakeHttpServer closed;
        // The address has to be read while the server is alive. Leaving the block then destroys
        // the server, so the tool is pointed at a port where it no longer listens.
        env = tw::test::endpoint_env("EASTMONEY_SEARCH", closed);
    }  // the port is closed now
    // Calls run_invoke directly because search() would point the tool at the fixture's running
    // server.
    auto r = tw::test::run_invoke(TIDEWELL_INVOKE_BIN, "search_stocks", R"({"args":{"q":"x"}})", env);
    EXPECT_EQ(r.exit_code, 1);
    const Json e = Json::parse(r.out, nullptr, false);
    EXPECT_EQ(e["code"], "NETWORK_ERROR");
    const std::string message = e["message"].get<std::string>();
    EXPECT_FALSE(message.empty());
    EXPECT_FALSE(message.starts_with("eastmoney")) << message;
}

// Replies that arrive with a good status but can't be read as the expected structure share one
// code, and they are retried like other failures.
TEST_F(SearchFixture, UnreadableRepliesAreSchemaChanged) {
    struct Case {
        const char* what;
        Reply reply;
    };
    Reply truncated = Reply::json(tw::test::suggest_body_mixed());
    // Announces 100 bytes more than are sent. A body cut short is reported as a schema error, not
    // as a network error.
    truncated.content_length = truncated.body.size() + 100;  // the connection closes before the body is complete
    // One bad item spoils the whole reply: a numeric code or a missing name is not skipped. A null
    // table alone would count as an empty list, so in "trailing text" it is the extra x that makes
    // the reply unreadable.
    const Case cases[] = {
        {"code as a number", Reply::json(R"({"QuotationCodeTable":{"Data":[{"Code":600519,"Name":"x"}]}})")},
        {"item without Name", Reply::json(R"({"QuotationCodeTable":{"Data":[{"Code":"600519"}]}})")},
        {"trailing text", Reply::json(R"({"QuotationCodeTable":null} x)")},
        {"not JSON", Reply::text("<html></html>", "text/html")},
        {"Data as an object", Reply::json(R"({"QuotationCodeTable":{"Data":{}}})")},
        {"body cut short", truncated},
    };
    for (const Case& c : cases) {
        FakeHttpServer s;
        s.route(std::string(tw::test::kSuggestPath), c.reply);
        auto r = tw::test::run_invoke(TIDEWELL_INVOKE_BIN, "search_stocks", R"({"args":{"q":"x"}})",
                                      tw::test::endpoint_env("EASTMONEY_SEARCH", s));
        EXPECT_EQ(r.exit_code, 1) << c.what;
        const Json e = Json::parse(r.out, nullptr, false);
        EXPECT_EQ(e["code"], "SOURCE_SCHEMA_CHANGED") << c.what << ": " << r.out;
        // value() returns the empty string when the key is missing, so the check fails with the
        // output printed instead of throwing.
        EXPECT_TRUE(e.value("message", std::string()).starts_with("eastmoney: ")) << c.what << ": " << r.out;
        EXPECT_EQ(s.request_count(), 2u) << c.what;
    }
}

}  // namespace
