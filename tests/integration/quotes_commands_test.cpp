// fetch_quotes and fetch_asset_quotes through tidewell-invoke, pointed at the loopback quote fakes.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_tdx_server.hpp"
#include "fakes/quote_fakes.hpp"
#include "integration/shell_command.hpp"
#include "util/json.hpp"

namespace {

using namespace std::chrono_literals;
namespace fk = tw::test;
using fk::FakeSource;
using tw::Json;
using Clock = std::chrono::steady_clock;

using tw::test::shell_quote;

// Runs the quote commands against one set of fakes and checks the printed quotes, the log on
// stderr, the requests sent and, for the deadline, the time taken. The fixture registers five
// securities and offers call, which joins the fakes' environment with a test's own and hands over
// to invoke_quotes. That function fills a TimedRun from the child process. Tests then compare
// codes_of with the expected order, so the order of the requested securities matters throughout.
struct TimedRun {
    int exit_code = -1;
    Json out;
    std::string err;
    Clock::duration elapsed{};
};

TimedRun invoke_quotes(const std::string& command, const Json& args, const std::string& env) {
    // mkstemp writes the chosen name into this array, so it must be writable. The descriptor is
    // closed at once because the shell reopens the file by name.
    char err_path[] = "/tmp/quotes_invoke_XXXXXX";
    const int fd = mkstemp(err_path);
    if (fd >= 0) close(fd);
    // popen hands back a single stream, so stdout carries the JSON and stderr goes to the file.
    // The info level is needed for the completion lines that tests search for.
    const std::string cmd = "env " + env + " TIDEWELL_LOG=info " + shell_quote(TIDEWELL_INVOKE_BIN) + " " + command +
                            " " + shell_quote(args.dump()) + " 2>" + err_path;
    TimedRun run;
    const auto t0 = Clock::now();
    FILE* p = popen(cmd.c_str(), "r");
    // When the shell cannot be started, the result keeps exit code -1.
    if (!p) return run;
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose waits for the child, so it comes after the pipe is read to its end. The time measured
    // thus covers start-up, the fetch and exit. A child ended by a signal has no exit status and
    // is reported as -1.
    const int status = pclose(p);
    run.elapsed = Clock::now() - t0;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = Json::parse(out, nullptr, false);
    // The child has finished by now, so the log is complete.
    std::ifstream in(err_path);
    std::stringstream ss;
    ss << in.rdbuf();
    run.err = ss.str();
    std::remove(err_path);
    return run;
}

// Joins market and code, as in sh600519, so that one comparison covers identity and order.
std::vector<std::string> codes_of(const Json& quotes) {
    std::vector<std::string> out;
    for (const auto& q : quotes) out.push_back(q["market"].get<std::string>() + q["code"].get<std::string>());
    return out;
}

// Keeps the order of the list, which the expected results rely on.
Json assets(std::initializer_list<fk::FakeSecurity> list) {
    Json a = Json::array();
    for (const auto& s : list) a.push_back(fk::asset_key(s));
    return a;
}

class QuoteCommands : public ::testing::Test {
protected:
    QuoteCommands() {
        // The CSI 300 fund is left out: the TDX test asks for it and expects no quote back.
        for (auto s : {fk::moutai(), fk::ping_an(), fk::nuosi_bj(), fk::tencent_hk(), fk::apple_us()}) fakes.add(s);
    }
    // extra_env comes last, and env lets a later assignment of the same name win, so a test can
    // override an address of the fakes.
    TimedRun call(const std::string& command, const Json& args, const std::string& extra_env = "") {
        return invoke_quotes(command, args, fakes.env() + " " + extra_env);
    }
    fk::QuoteFakes fakes;
};

TEST_F(QuoteCommands, FetchQuotesInTargetOrder) {
    // With this entry Eastmoney answers for sh600519 but not for sz000001, which then has to come
    // from Tencent.
    fakes.add(FakeSource::Eastmoney, fk::moutai());
    auto r = call("fetch_quotes", {{"codes", {"sz000001", "600519", "sh600519", "not a code"}}});
    ASSERT_EQ(r.exit_code, 0) << r.out.dump() << r.err;
    ASSERT_TRUE(r.out.is_array());
    // 600519 and sh600519 are the same security and the last entry is no code, so four inputs
    // become two targets, in order of first appearance.
    EXPECT_EQ(codes_of(r.out), (std::vector<std::string>{"sz000001", "sh600519"}));
    EXPECT_EQ(r.out[0]["source"], "tencent-kiln");
    EXPECT_EQ(r.out[1]["source"], "eastmoney-kiln");

    // The record as written: every key, in order.
    std::vector<std::string> keys;
    for (auto it = r.out[1].begin(); it != r.out[1].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"market", "code", "name", "price", "changePercent", "changeAmount",
                                              "prevClose", "open", "high", "low", "volume", "amount", "turnoverRate",
                                              "quoteTime", "source"}));
    EXPECT_EQ(r.out[1]["name"], "贵州茅台");
    EXPECT_EQ(r.out[1]["volume"], 1234500);
    // Both sources report the same moment, 15:00:03 Beijing time, but the text differs: epoch
    // seconds from Eastmoney, ISO 8601 with an offset from Tencent.
    EXPECT_EQ(r.out[1]["quoteTime"], "1704438003");
    EXPECT_EQ(r.out[0]["name"], "平安银行");
    EXPECT_EQ(r.out[0]["quoteTime"], "2024-01-05T15:00:03+08:00");
    // The search stops at elapsed_ms= because its value varies; the end of the line is matched
    // separately.
    EXPECT_NE(r.err.find("INFO market::quote: quote fetch completed source=auto input_count=4 request_count=2 "
                         "result_count=2 elapsed_ms="),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" fallback=true\n"), std::string::npos) << r.err;
}

TEST_F(QuoteCommands, ExplicitSources) {
    struct Case {
        const char* source;
        Json assets;
        std::vector<std::string> codes;
        const char* source_id;
    };
    // Capitals and a leading space in the source name are accepted. In the Sina row the Hong Kong
    // asset yields no quote, yet the call succeeds with the other two.
    const Case cases[] = {
        {"eastmoney",
         assets({fk::tencent_hk(), fk::moutai(), fk::apple_us()}),
         {"hk00700", "sh600519", "usAAPL"},
         "eastmoney-kiln"},
        {"Tencent",
         assets({fk::apple_us(), fk::tencent_hk(), fk::ping_an()}),
         {"usAAPL", "hk00700", "sz000001"},
         "tencent-kiln"},
        {" sina", assets({fk::nuosi_bj(), fk::moutai(), fk::tencent_hk()}), {"bj430047", "sh600519"}, "sina-kiln"},
        {"yahoo", assets({fk::apple_us()}), {"usAAPL"}, "yahoo-kiln"},
    };
    for (const auto& c : cases) {
        auto r = call("fetch_asset_quotes", {{"assets", c.assets}, {"source", c.source}});
        ASSERT_EQ(r.exit_code, 0) << c.source << ": " << r.out.dump();
        EXPECT_EQ(codes_of(r.out), c.codes) << c.source;
        for (const auto& q : r.out) EXPECT_EQ(q["source"], c.source_id) << c.source;
    }
    // Each explicit call asked its source once and no other.
    EXPECT_EQ(fakes.requests(FakeSource::Eastmoney).size(), 1u);
    EXPECT_EQ(fakes.requests(FakeSource::Tencent).size(), 1u);
    EXPECT_EQ(fakes.requests(FakeSource::Sina).size(), 1u);
    EXPECT_EQ(fakes.requests(FakeSource::Yahoo).size(), 1u);
}

TEST_F(QuoteCommands, RefusedBeforeAnyRequest) {
    struct Case {
        const char* what;
        Json args;
        std::string error;
        bool source_asked = false;  // a source's own refusal still reports the failed fetch
    };
    Json sh = fk::asset_key(fk::moutai());
    Json caps = sh;
    caps["market"] = "SH";
    Json inconsistent = sh;
    inconsistent["providerIds"]["eastmoney"] = "0.600519";
    // A different instrument type does not make a different security: market and symbol alone
    // decide what is a duplicate.
    Json other_fields = sh;
    other_fields["instrumentType"] = "etf";
    // One bad asset refuses the whole call, even after a valid one. The source name is checked
    // even with an empty asset list, and the message shows it trimmed and in lower case.
    const Case cases[] = {
        {"yahoo with an sh asset", {{"assets", {sh}}, {"source", "yahoo"}}, "Yahoo行情仅支持美股", true},
        {"duplicate", {{"assets", {sh, other_fields}}}, "重复的结构化证券身份: sh:600519"},
        {"capitals",
         {{"assets", {fk::asset_key(fk::apple_us()), caps}}},
         "无效的结构化证券身份: market=SH symbol=600519"},
        {"inconsistent ids",
         {{"assets", {inconsistent}}, {"source", "eastmoney"}},
         "不完整或不一致的结构化证券身份: market=sh symbol=600519"},
        {"unknown market",
         {{"assets",
           {Json{{"market", "xx"},
                 {"symbol", "1"},
                 {"instrumentType", "stock"},
                 {"currency", "CNY"},
                 {"providerIds", {{"eastmoney", "1"}}}}}}},
         "不支持的证券市场: xx"},
        {"unknown source", {{"assets", {sh}}, {"source", "Foo"}}, "不支持的行情源: foo"},
        {"blank source", {{"assets", Json::array()}, {"source", " "}}, "不支持的行情源: "},
    };
    for (const auto& c : cases) {
        auto r = call("fetch_asset_quotes", c.args);
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_EQ(r.out, Json(c.error)) << c.what;
        // The Yahoo refusal is logged although no request leaves, so the log line and the request
        // count are checked apart.
        EXPECT_EQ(r.err.find("market::quote") != std::string::npos, c.source_asked) << c.what << ": " << r.err;
    }
    auto r = call("fetch_quotes", {{"codes", Json::array()}, {"source", "FOO "}});
    EXPECT_EQ(r.out, Json("不支持的行情源: foo"));
    EXPECT_EQ(fakes.server().request_count(), 0u);
}

TEST_F(QuoteCommands, AutoChainFailureText) {
    fakes.set(FakeSource::Eastmoney, {.body = R"({"rc":0,"data":null})"});
    fakes.set(FakeSource::Tencent, {.status = 500});
    fakes.set(FakeSource::Yahoo, {.status = 500});
    fakes.set(FakeSource::Sina, {.status = 500});
    auto r = call("fetch_asset_quotes", {{"assets", assets({fk::apple_us(), fk::moutai()})}});
    ASSERT_EQ(r.exit_code, 1);
    const std::string base = fakes.server().base_url();
    // Reads the last logged request, so it can be used only after the run and for a source that
    // was asked.
    auto url = [&](FakeSource s) { return base + fakes.requests(s).back().target; };
    // The parts follow the order of the chain. Each stage gets just the securities it handles:
    // Tencent is asked for both, Yahoo for AAPL and Sina for sh600519.
    EXPECT_EQ(r.out,
              Json("自动行情获取失败: 东财: 东财行情响应data/diff为空; 腾讯: 腾讯行情请求失败: HTTP status server "
                   "error (500 Internal Server Error) for url (" +
                   url(FakeSource::Tencent) +
                   "); Yahoo: Yahoo行情失败: AAPL: Yahoo行情请求失败: HTTP status server error (500 Internal "
                   "Server Error) for url (" +
                   url(FakeSource::Yahoo) +
                   "); 新浪: 新浪行情请求失败: HTTP status server error (500 Internal Server Error) for url (" +
                   url(FakeSource::Sina) + ")"));
    EXPECT_EQ(fakes.requests(FakeSource::Tencent).back().path, "/qt/q=r_usAAPL,sh600519");
    EXPECT_EQ(fakes.requests(FakeSource::Sina).back().path, "/sina/list=sh600519");
    // request_count is 2 for the two securities, though more HTTP requests were sent.
    EXPECT_NE(r.err.find("WARN market::quote: quote fetch failed source=auto input_count=2 request_count=2"),
              std::string::npos)
        << r.err;
}

// The timings include starting the tool (slow under sanitizers); the in-process source tests bound the deadline
// itself closely.
TEST_F(QuoteCommands, DeadlinePerSource) {
    fakes.set(FakeSource::Eastmoney, {.hang = true});
    auto r = call("fetch_asset_quotes", {{"assets", assets({fk::moutai()})}, {"source", "eastmoney"}});
    ASSERT_EQ(r.exit_code, 1);
    const std::string text = r.out.get<std::string>();
    EXPECT_TRUE(text == "东财行情请求超过1200ms" || text.starts_with("东财行情请求失败: ")) << text;
    EXPECT_LT(r.elapsed, 5000ms);

    // In the chain the next stage answers.
    r = call("fetch_asset_quotes", {{"assets", assets({fk::moutai()})}});
    ASSERT_EQ(r.exit_code, 0) << r.out.dump();
    EXPECT_EQ(r.out[0]["source"], "tencent-kiln");
    // The lower bound, slightly under the 1200 ms deadline, shows that Eastmoney was waited for
    // before Tencent answered. The hanging reply set above still applies.
    EXPECT_GE(r.elapsed, 1150ms);
    EXPECT_LT(r.elapsed, 5000ms);
}

TEST_F(QuoteCommands, TdxRoadWithSinaForTheRest) {
    tw::fakes::FakeTdxServer tdx;
    tw::fakes::FakeTdxRecord record;
    record.market = tw::market::tdx::kMarketSh;
    record.code = "600519";
    // The price is in hundredths and the others are offsets from it: 168800 gives 1688, and 168800
    // - 1800 = 167000 gives a previous close of 1670.
    record.price = 168800;
    record.prev_close_offset = -1800;
    record.open_offset = -1300;
    record.high_offset = 200;
    record.low_offset = -2800;
    record.volume = 12345;
    record.amount = 2.083e9f;
    // TDX knows only sh600519, so its reply lacks one of the two codes it is asked for.
    tdx.set_records({record});
    auto r = call("fetch_asset_quotes",
                  {{"assets", assets({fk::ping_an(), fk::moutai(), fk::csi300_etf()})}, {"source", "tdx"}},
                  "TIDEWELL_ENDPOINT_TDX=" + tdx.address());
    ASSERT_EQ(r.exit_code, 0) << r.out.dump() << r.err;
    // Sina's quote for sz000001 precedes the TDX one: the merged result follows the requested
    // order, not the order of the sources.
    EXPECT_EQ(codes_of(r.out), (std::vector<std::string>{"sz000001", "sh600519"}));
    EXPECT_EQ(r.out[0]["source"], "sina-kiln");
    EXPECT_EQ(r.out[1]["source"], "tdx-kiln");
    EXPECT_EQ(r.out[1]["price"], 1688);
    EXPECT_EQ(r.out[1]["prevClose"], 1670);
    ASSERT_EQ(tdx.requests().size(), 1u);
    EXPECT_EQ(tdx.requests()[0].codes.size(), 2u);  // the fund stays off the TDX road
    EXPECT_EQ(fakes.requests(FakeSource::Sina).back().path, "/sina/list=sz000001,sh510300");
    // The count of 2 covers sz000001, absent from the TDX reply, and the fund, which was never
    // sent there. Sina is asked for both.
    EXPECT_NE(r.err.find("WARN market::quote: TDX returned incomplete batch source=tdx missing_count=2 fallback=sina"),
              std::string::npos)
        << r.err;
}

}  // namespace
