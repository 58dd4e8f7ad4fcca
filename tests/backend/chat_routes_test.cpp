// POST /ai/chat and GET /ai/history on both engines, against a loopback model speaking the streamed chat
// completions format. The reply is read as the chat view reads it: blocks cut at blank lines, "data:" lines joined,
// each block one JSON event (a delta, the completion, or an error).
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <thread>

#include "backend/assistant/prompt.hpp"
#include "backend_harness.hpp"
#include "fakes/fake_model.hpp"
#include "util/json_dump.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// What the chat view makes of a reply's event stream.
struct ChatReply {
    std::vector<std::string> deltas;
    // When read_chat returns, exactly one of completion, error and failure is set; deltas may hold
    // pieces in each of these cases.
    std::optional<Json> completion;
    std::optional<std::pair<std::string, std::string>> error;  // code, message
    std::string failure;                                       // how the reader failed, when it did
};

// Works through the stream block by block and stops at the first event that ends a chat. It is
// strict: an event that fits none of the three shapes counts as a failure, so a test cannot pass
// on a malformed reply.
ChatReply read_chat(std::string text) {
    ChatReply out;
    std::string norm;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // CR LF becomes LF, so that one search finds the blank lines of both styles; a CR on its
        // own stays in the text.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        norm += text[i];
    }
    std::size_t cut;
    // Text after the last blank line is never looked at, so an event without its closing blank
    // line counts as not received.
    while ((cut = norm.find("\n\n")) != std::string::npos) {
        const std::string block = norm.substr(0, cut);
        norm.erase(0, cut + 2);
        std::string data;
        bool any = false;
        std::size_t start = 0;
        // The bound is <= because the last line has no line end of its own. For a block of size 3
        // with a line break at 1, start takes 0 and 2, and then 4 ends the loop.
        while (start <= block.size()) {
            auto end = block.find('\n', start);
            if (end == std::string::npos) end = block.size();
            std::string_view line(block.data() + start, end - start);
            if (line.starts_with("data:")) {
                line.remove_prefix(5);
                while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
                // Several data lines make one value, joined by a line break; any tells the first
                // line from the later ones even when it was empty.
                if (any) data += '\n';
                data += line;
                any = true;
            }
            start = end + 1;
        }
        // Blocks without data, such as a comment line used as a sign of life, carry no event and
        // are passed over.
        if (data.empty()) continue;
        Json event = Json::parse(data, nullptr, false);
        if (event.is_discarded()) return out.failure = "AI_INVALID_SSE format", out;
        if (!event.is_object()) return out.failure = "AI_INVALID_SSE fields", out;
        // An error is tested first and ends the reading, so blocks behind it are ignored; a
        // missing message gets the default text.
        if (event.contains("error") && event["error"].is_string()) {
            out.error.emplace(event["error"], event.value("message", "生成失败"));
            return out;
        }
        if (event.contains("delta") && event["delta"].is_string()) {
            out.deltas.push_back(event["delta"]);
            continue;
        }
        // A completion needs all of these at once: done true, a known status, an id that is a
        // number or text, and content as text.
        if (event.value("done", false) == true && event.contains("status") &&
            (event["status"] == "done" || event["status"] == "blocked") && event.contains("id") &&
            (event["id"].is_number() || event["id"].is_string()) && event.contains("content") &&
            event["content"].is_string()) {
            out.completion = event;
            return out;
        }
        return out.failure = "AI_INVALID_SSE fields", out;
    }
    out.failure = "AI_INCOMPLETE_STREAM";
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) s += p;
    return s;
}

Json question(const std::string& text) { return Json{{"message", text}}; }

class ChatRoutes : public BackendTest {
protected:
    void SetUp() override {
        model_.url = model.base_url();
        model_.name = "fake-model";
        model_.key = "sk-chat-test";
        model_.gap_timeout = 500ms;
        model_.head_timeout = 2s;
        // High enough that the tests which leave the clock standing, one of them with 20
        // questions, do not meet the limits. Tests of the limits set lower ones and restart.
        assistant_.questions_per_minute = 50;
        assistant_.questions_per_day = 200;
        assistant_.keep_alive = 100ms;
        BackendTest::SetUp();
    }

    // Returns only when the reply has ended, so the tests see the whole stream at once; the test
    // of a leaving client needs a socket of its own.
    HttpReply ask(const Json& body, const std::string& token) { return call("POST", "/api/ai/chat", body, token); }

    HttpReply history(const std::string& token, const std::string& query = "") {
        return call("GET", "/api/ai/history" + query, std::nullopt, token);
    }

    FakeModel model;
};

TEST_P(ChatRoutes, AnAnswerStreamsCompletesAndStaysInTheHistoryAcrossARestart) {
    const auto token = sign_in("13800000001");
    const std::vector<std::string> pieces{"上证指数", "今日收涨 0.52%，", "成交额 8,900 亿元。"};
    Reply r = model_reply(ModelScript{pieces, true});
    r.chunked = true;
    // With one byte to a chunk, the Chinese characters of three bytes each are split between
    // chunks, and the reader of the model's stream has to put lines and characters together again.
    r.chunk_size = 1;  // every byte its own chunk, CR LF line ends
    model.answer(r);

    Json body = question("  今天大盘怎么样？ ");
    body["stock"] = Json{{"code", "600519"}, {"name", "贵州茅台"}, {"market", "sh"}, {"instrumentType", "stock"}};
    body["market_data"] = Json::array({Json{{"kind", "fund_flow"}, {"code", "600519"}, {"records", Json::array()}}});
    auto reply = ask(body, token);
    ASSERT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(reply.headers["content-type"], "text/event-stream; charset=utf-8");
    auto chat = read_chat(reply.raw);
    ASSERT_TRUE(chat.failure.empty()) << chat.failure << "\n" << reply.raw;
    ASSERT_TRUE(chat.completion) << reply.raw;
    // Equal piece by piece: the deltas are neither merged nor cut differently on the way, whatever
    // the chunks were.
    EXPECT_EQ(chat.deltas, pieces);
    const Json& done = *chat.completion;
    std::vector<std::string> keys;
    for (const auto& [k, v] : done.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"done", "id", "status", "content"}));
    EXPECT_EQ(done["status"], "done");
    EXPECT_EQ(done["content"], joined(pieces));
    ASSERT_TRUE(done["id"].is_number_integer());

    // What went to the model: our rules, then the trimmed question with the stock and the data.
    const Json sent = Json::parse(model.server().requests().back().body);
    EXPECT_EQ(sent["messages"][0]["content"], std::string(backend::assistant::system_prompt()));
    const std::string user = sent["messages"][1]["content"];
    EXPECT_NE(user.find("问题：今天大盘怎么样？\n"), std::string::npos) << user;
    // The market sh and the code become SH600519, and the instrument type stock becomes 股票.
    EXPECT_NE(user.find("贵州茅台（SH600519，股票）"), std::string::npos) << user;
    EXPECT_NE(user.find(R"("kind":"fund_flow")"), std::string::npos) << user;

    // The token is still good after the restart, and the exchange is still there: both are kept in
    // the database and not in memory.
    stop();
    start();
    auto h = history(token);
    ASSERT_EQ(h.status, 200) << h.raw;
    ASSERT_EQ(h.body["messages"].size(), 2u) << h.raw;
    EXPECT_EQ(h.body["has_more"], false);
    const Json& q = h.body["messages"][0];
    const Json& a = h.body["messages"][1];
    EXPECT_EQ(q["role"], "user");
    EXPECT_EQ(q["content"], "今天大盘怎么样？");
    EXPECT_EQ(q["status"], "done");
    EXPECT_EQ(a["role"], "assistant");
    EXPECT_EQ(a["id"], done["id"]);
    EXPECT_EQ(a["content"], joined(pieces));
    EXPECT_EQ(a["status"], "done");
    EXPECT_EQ(a["created_at"].get<std::string>(), "2026-12-11T14:40:00.000Z");
}

TEST_P(ChatRoutes, AStructuredAnswerArrivesWholeInTheCompletion) {
    const auto token = sign_in("13800000001");
    // Five points, one for each dimension; only the first gets a chart below, so both a null and a
    // filled chartData go through.
    Json points = Json::array();
    for (const char* d : {"price", "sector", "fund_flow", "news", "dragon_tiger"})
        points.push_back(Json{{"dimension", d},
                              {"label", d},
                              {"text", "说明"},
                              {"sentiment", "missing"},
                              {"numbers", Json::array()},
                              {"chartData", nullptr}});
    points[0]["chartData"] =
        Json{{"type", "line"},
             {"title", "近5日收盘"},
             {"unit", "CNY"},
             {"series", Json::array({Json{{"label", "12-15"}, {"value", 1500.5}, {"sentiment", "positive"}}})}};
    Json answer{{"kind", "stock_anomaly"},
                {"version", 1},
                {"asOf", "2026-12-16 15:00"},
                {"dataDate", "2026-12-16"},
                {"conclusion", "放量上涨"},
                {"stock", Json{{"code", "600519"},
                               {"market", "sh"},
                               {"name", "贵州茅台"},
                               {"price", 1500.5},
                               {"changePercent", 2.1},
                               {"isStale", false}}},
                {"points", points},
                {"sources", Json::array()},
                {"followUps", Json::array()}};
    const std::string text = util::dump_json(answer);
    // The model's chunks carry whole characters: cut every 9 bytes, moved to the next character boundary.
    std::vector<std::string> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        // Bytes of the form 10xxxxxx continue a character, and a cut that would fall in front of
        // one moves on: a three-byte character starting at offset 8 of the piece makes it 11 bytes
        // long instead of 9.
        std::size_t n = std::min<std::size_t>(9, text.size() - i);
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        pieces.push_back(text.substr(i, n));
        i += n;
    }
    model.answer(model_reply(ModelScript{pieces}));
    auto chat = read_chat(ask(question("贵州茅台最近5天走势对比"), token).raw);
    ASSERT_TRUE(chat.completion) << chat.failure;
    EXPECT_EQ(chat.deltas, pieces);
    EXPECT_EQ((*chat.completion)["status"], "done");
    // content is JSON inside a JSON string, so it is parsed a second time; comparing values leaves
    // spacing out of it.
    const Json parsed = Json::parse(std::string((*chat.completion)["content"]));
    EXPECT_EQ(parsed, answer);
    EXPECT_EQ(parsed["points"].size(), 5u);
}

TEST_P(ChatRoutes, AnAnswerBreakingThePromiseIsBlocked) {
    const auto token = sign_in("13800000001");
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::size_t forwarded;  // pieces the client saw before the block
    };
    // A phrase is found in the text so far, not in the single piece. 目标 alone goes out, then 价
    // completes 目标价 and the answer is blocked with one piece seen. Blanks within 买 入 and the
    // letter case of Target Price do not hide a phrase either.
    const std::vector<Case> cases{
        {"advice in one piece", {"这只股票", "建议买入。", "后面的话"}, 1},
        {"a phrase cut between pieces", {"机构给出的目标", "价为 2000 元"}, 1},
        {"blanks inside the phrase", {"你可以 买 入"}, 0},
        {"an English phrase", {"Analysts set a Target ", "Price of 20"}, 1},
    };
    for (const auto& c : cases) {
        model.answer(model_reply(ModelScript{c.pieces}));
        auto chat = read_chat(ask(question("能买吗"), token).raw);
        ASSERT_TRUE(chat.completion) << c.name << " " << chat.failure;
        EXPECT_EQ((*chat.completion)["status"], "blocked") << c.name;
        EXPECT_EQ((*chat.completion)["content"], std::string(backend::assistant::kBlockedAnswer)) << c.name;
        // The piece that completes the phrase is not sent, and nothing behind it: of the three
        // pieces in the first case the client gets one.
        EXPECT_EQ(chat.deltas.size(), c.forwarded) << c.name;
    }
    // Objective words that resemble advice pass.
    model.answer(model_reply(ModelScript{{"龙虎榜显示机构净买入 1.2 亿元，", "主力资金净流入。"}}));
    auto fine = read_chat(ask(question("龙虎榜"), token).raw);
    ASSERT_TRUE(fine.completion);
    EXPECT_EQ((*fine.completion)["status"], "done");

    auto h = history(token);
    // Five questions with their answers make ten messages. Message 1 is the first answer, kept as
    // the fixed text and not as the model's words.
    ASSERT_EQ(h.body["messages"].size(), 10u);
    EXPECT_EQ(h.body["messages"][1]["status"], "blocked");
    EXPECT_EQ(h.body["messages"][1]["content"], std::string(backend::assistant::kBlockedAnswer));
}

TEST_P(ChatRoutes, ModelFailuresEndInOneErrorEventAndStoreNothing) {
    const auto token = sign_in("13800000001");
    const auto body = model_stream_body(ModelScript{{"第一段", "第二段"}});
    Reply stall = model_reply(ModelScript{{"第一段", "第二段"}});
    stall.pause_at = body.find("第二段");
    // Ten times the gap timeout, which therefore runs out first, after one piece has gone to the
    // client.
    stall.pause = 5s;
    Reply cut = model_reply(ModelScript{{"第一段", "第二段"}});
    cut.body = body.substr(0, body.find("第二段"));
    // The header still promises the full length, so the end of the shortened body is a broken
    // connection and not a finished answer.
    cut.content_length = body.size();
    struct Case {
        const char* name;
        Reply reply;
        std::string code;
        std::string message;
        std::size_t deltas;
    };
    const std::vector<Case> cases{
        {"an error status", Reply::json(R"({"error":"no"})", 503), "AI_MODEL_UNAVAILABLE",
         "AI 服务暂时不可用，请稍后重试", 0},
        {"a stall", stall, "AI_MODEL_TIMEOUT", "AI 服务响应超时，请重试", 1},
        {"a cut connection", cut, "AI_STREAM_INTERRUPTED", "生成意外中断，请重试", 1},
        {"an empty answer", model_reply(ModelScript{{}}), "AI_EMPTY_ANSWER", "AI 未给出回答，请重试", 0},
    };
    for (const auto& c : cases) {
        model.answer(c.reply);
        auto reply = ask(question("今天怎么样"), token);
        // The stream is answered with 200 and the failure comes as an event inside it; pieces sent
        // before it stay sent, as the 1 for the stall and the cut shows.
        ASSERT_EQ(reply.status, 200) << c.name;
        auto chat = read_chat(reply.raw);
        ASSERT_TRUE(chat.error) << c.name << " " << chat.failure << "\n" << reply.raw;
        EXPECT_EQ(chat.error->first, c.code) << c.name;
        EXPECT_EQ(chat.error->second, c.message) << c.name;
        EXPECT_EQ(chat.deltas.size(), c.deltas) << c.name;
        EXPECT_FALSE(chat.completion);
    }
    // Not even the questions are kept, so a failed exchange leaves no half of itself in the
    // history.
    EXPECT_EQ(history(token).body["messages"].size(), 0u);
}

TEST_P(ChatRoutes, AFollowUpOnABriefingCarriesItsTitleAndPoints) {
    const auto token = sign_in("13800000001");
    const auto other = sign_in("13800000002");
    exec(R"sql(INSERT INTO ai_briefings (user_id, day, slot, slot_order, title, points, content, sources, created_ms)
               SELECT id, '2026-12-14', 'am', 0, '早盘速览：沪指小幅高开', '["沪指小幅高开","成交额较昨日放大"]',
                      '早盘三大指数小幅高开。', '[]', 0
               FROM users
               WHERE phone = '13800000001')sql");
    model.answer(model_reply(ModelScript{{"成交额放大主要来自银行板块。"}}));
    struct Case {
        const char* name;
        const std::string& token;
        Json briefing;
        bool carried;
    };
    // A briefing that is not there, not the user's or not fully named does not fail the question:
    // it is answered without it.
    const std::vector<Case> cases{
        {"the user's own briefing", token, Json{{"day", "2026-12-14"}, {"slot", "am"}}, true},
        {"another user's briefing", other, Json{{"day", "2026-12-14"}, {"slot", "am"}}, false},
        {"a slot not written", token, Json{{"day", "2026-12-14"}, {"slot", "noon"}}, false},
        {"no day", token, Json{{"slot", "am"}}, false},
    };
    for (const auto& c : cases) {
        Json body = question("成交额放大是什么原因？");
        body["briefing"] = c.briefing;
        auto chat = read_chat(ask(body, c.token).raw);
        ASSERT_TRUE(chat.completion) << c.name << " " << chat.failure;
        const std::string user = Json::parse(model.server().requests().back().body)["messages"][1]["content"];
        // Position 0: the question opens the message, whatever follows it.
        EXPECT_EQ(user.find("问题：成交额放大是什么原因？\n"), 0u) << c.name << user;
        for (const char* part : {"速览内容：", "早盘速览：沪指小幅高开", "沪指小幅高开", "成交额较昨日放大"})
            EXPECT_EQ(user.find(part) != std::string::npos, c.carried) << c.name << ": " << part << "\n" << user;
    }
}

TEST_P(ChatRoutes, WithoutAModelOneErrorEventSaysSo) {
    stop();
    // An empty model setting takes effect at the next start; the fake keeps running, so the count
    // at the end shows that it was not called.
    model_ = {};
    start();
    const auto token = sign_in("13800000001");
    auto reply = ask(question("今天怎么样"), token);
    ASSERT_EQ(reply.status, 200);
    auto chat = read_chat(reply.raw);
    ASSERT_TRUE(chat.error) << reply.raw;
    EXPECT_EQ(chat.error->first, "AI_NOT_CONFIGURED");
    EXPECT_EQ(chat.error->second, "AI 服务未配置");
    EXPECT_EQ(model.server().request_count(), 0u);
}

TEST_P(ChatRoutes, TheClientGoingAwayEndsTheModelsRequest) {
    const auto token = sign_in("13800000001");
    Reply slow = model_reply(ModelScript{{"一", "二"}});
    const auto body = model_stream_body(ModelScript{{"一", "二"}});
    slow.pause_at = body.find("二");
    slow.pause = 20s;
    model.answer(slow);
    stop();
    // The new gap timeout of 30 s is longer than the pause of 20 s, so it cannot be what ends the
    // model's request in this test.
    model_.gap_timeout = 30s;
    start();

    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket sock(io);
    sock.connect({asio::ip::make_address("127.0.0.1"), port()});
    const std::string payload = util::dump_json(question("今天怎么样"));
    const std::string head = "POST /api/ai/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(payload.size()) +
                             "\r\n\r\n" + payload;
    asio::write(sock, asio::buffer(head));
    std::string got;
    char buf[4096];
    // A first delta proves that the backend is in the middle of the answer, with the model's
    // request open, before the client leaves.
    while (got.find("delta") == std::string::npos) {
        boost::system::error_code ec;
        const auto n = sock.read_some(asio::buffer(buf), ec);
        ASSERT_FALSE(ec) << ec.message();
        got.append(buf, n);
    }
    const auto left = std::chrono::steady_clock::now();
    sock.close();
    ASSERT_TRUE(model.server().wait_client_closed(0, 5s));
    // Far less than the 20 s pause: the request ended because the client left, not because the
    // model had finished.
    EXPECT_LT(std::chrono::steady_clock::now() - left, 2s);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(history(token).body["messages"].size(), 0u);
}

TEST_P(ChatRoutes, QuestionsAreCheckedAndCountedPerUser) {
    const auto token = sign_in("13800000001");
    const auto other = sign_in("13800000002");
    struct Case {
        const char* name;
        Json body;
        int status;
        std::string code;
    };
    const std::string emoji = "\xF0\x9F\x93\x88";  // one code point, two UTF-16 units
    // The limit of 200 counts UTF-16 units: 100 emoji are 100 code points and 400 bytes but 200
    // units, which still fits; 101 give 202. An empty code marks an accepted question.
    const std::vector<Case> cases{
        {"blank", question("   "), 400, "AI_MESSAGE_EMPTY"},
        {"201 characters", question(std::string(201, 'a')), 400, "AI_MESSAGE_TOO_LONG"},
        {"100 emoji are 200 units", question([&] {
             std::string s;
             for (int i = 0; i < 100; ++i) s += emoji;
             return s;
         }()),
         200, ""},
        {"101 emoji are 202 units", question([&] {
             std::string s;
             for (int i = 0; i < 101; ++i) s += emoji;
             return s;
         }()),
         400, "AI_MESSAGE_TOO_LONG"},
        {"no message", Json{{"stock", nullptr}}, 400, "INVALID_REQUEST"},
        {"a stock that is not an object", Json{{"message", "x"}, {"stock", "600519"}}, 400, "INVALID_REQUEST"},
        {"market data that is not a list", Json{{"message", "x"}, {"market_data", Json::object()}}, 400,
         "INVALID_REQUEST"},
    };
    for (const auto& c : cases) {
        auto r = ask(c.body, token);
        EXPECT_EQ(r.status, c.status) << c.name << " " << r.raw;
        if (!c.code.empty()) {
            EXPECT_EQ(r.body.value("error", ""), c.code) << c.name;
        }
    }
    EXPECT_EQ(ask(question("x"), "").status, 401);

    stop();
    assistant_.questions_per_minute = 2;
    assistant_.questions_per_day = 4;
    start();
    // The one accepted question above counts: one more this minute, then the cap.
    EXPECT_EQ(ask(question("a"), token).status, 200);
    // Refused questions are not counted. The emoji question, a, d and e make up the day's four; if
    // b had counted, e would be over the limit.
    auto capped = ask(question("b"), token);
    EXPECT_EQ(capped.status, 429);
    EXPECT_EQ(capped.body.value("error", ""), "AI_RATE_LIMITED");
    EXPECT_EQ(capped.body.value("message", ""), "提问太频繁，请稍后再试");
    EXPECT_EQ(ask(question("c"), other).status, 200);  // another user has limits of their own
    clock_->advance_s(61);
    EXPECT_EQ(ask(question("d"), token).status, 200);
    EXPECT_EQ(ask(question("e"), token).status, 200);
    clock_->advance_s(61);
    auto daily = ask(question("f"), token);
    EXPECT_EQ(daily.status, 429);
    EXPECT_EQ(daily.body.value("error", ""), "AI_DAILY_LIMIT");
    EXPECT_EQ(daily.body.value("message", ""), "今日提问次数已用完，请明天再来");
    // The test clock started at 22:40 Beijing time and stands at 22:42:02: the day counts until midnight there.
    clock_->advance_s(76 * 60);
    const auto later = sign_in("13800000001");  // the first session has expired by now
    EXPECT_EQ(ask(question("g"), later).body.value("error", ""), "AI_DAILY_LIMIT");
    // From 23:58:02 to 00:02:02 in Beijing: a new day with a count of its own, though less than 24
    // hours have passed since the first question.
    clock_->advance_s(4 * 60);
    EXPECT_EQ(ask(question("g"), later).status, 200);
}

// The wall clock set back: questions stamped later do not hold the minute's or the day's limit shut beyond its
// own length.
TEST_P(ChatRoutes, AClockSetBackDoesNotStretchTheLimits) {
    stop();
    assistant_.questions_per_minute = 2;
    assistant_.questions_per_day = 4;
    start();
    auto token = sign_in("13800000001");
    ASSERT_EQ(ask(question("a"), token).status, 200);
    ASSERT_EQ(ask(question("b"), token).status, 200);
    EXPECT_EQ(ask(question("c"), token).body.value("error", ""), "AI_RATE_LIMITED");
    // Back to 21:40. a and b are now stamped an hour ahead; d is accepted, and is the third
    // question of that day.
    clock_->advance_s(-3600);
    EXPECT_EQ(ask(question("d"), token).status, 200);
    // Past midnight in Beijing (the clock started at 22:40 there), the day's four used up; then the clock goes
    // back into the day before, whose count is its own.
    clock_->advance_s(3600 + 90 * 60);
    token = sign_in("13800000001");
    for (int i = 0; i < 4; ++i) {
        // The step comes before each question, so the limit of two a minute does not get in the
        // way of the day's four.
        clock_->advance_s(61);
        ASSERT_EQ(ask(question("e"), token).status, 200) << i;
    }
    EXPECT_EQ(ask(question("f"), token).body.value("error", ""), "AI_DAILY_LIMIT");
    // Back to 23:14:04 the day before, which holds a, b and d: g is its fourth and still fits.
    clock_->advance_s(-3600);
    EXPECT_EQ(ask(question("g"), token).status, 200);
}

TEST_P(ChatRoutes, HistoryPagesAreExactAndPerUser) {
    const auto token = sign_in("13800000001");
    const auto other = sign_in("13800000002");
    // 20 exchanges = 40 messages, all at the same instant: paging falls back on the id.
    for (int i = 0; i < 20; ++i) {
        model.answer(model_reply(ModelScript{{"答" + std::to_string(i)}}));
        auto chat = read_chat(ask(question("问" + std::to_string(i)), token).raw);
        ASSERT_TRUE(chat.completion);
    }
    std::vector<std::string> seen;
    std::string query = "?limit=20";
    std::vector<bool> more;
    // The newest page comes first, but each page is oldest first inside. So each one goes in front
    // of what was read before, and the first id of a page is where the next one stops.
    for (;;) {
        auto page = history(token, query);
        ASSERT_EQ(page.status, 200) << page.raw;
        const auto& list = page.body["messages"];
        std::vector<std::string> contents;
        for (const auto& m : list) contents.push_back(m["content"]);
        seen.insert(seen.begin(), contents.begin(), contents.end());
        more.push_back(page.body["has_more"]);
        if (!page.body["has_more"].get<bool>() || list.empty()) break;
        query = "?limit=20&before=" + std::to_string(list[0]["id"].get<long long>());
    }
    EXPECT_EQ(more, (std::vector<bool>{true, false}));  // exactly two full pages, the second with nothing after it
    ASSERT_EQ(seen.size(), 40u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(seen[2 * i], "问" + std::to_string(i));
        EXPECT_EQ(seen[2 * i + 1], "答" + std::to_string(i));
    }
    auto odd = history(token, "?limit=7");
    EXPECT_EQ(odd.body["messages"].size(), 7u);
    EXPECT_EQ(odd.body["messages"][6]["content"], "答19");

    // Another user sees none of them, not even by naming an id.
    const auto id = history(token).body["messages"][0]["id"].get<long long>();
    EXPECT_EQ(history(other).body["messages"].size(), 0u);
    // For the owner, id + 1 would bring message id into the page, so it is the user and not the
    // range that keeps it out here.
    auto foreign = history(other, "?before=" + std::to_string(id + 1));
    EXPECT_EQ(foreign.body["messages"].size(), 0u);
    EXPECT_EQ(foreign.body["has_more"], false);
    // 0 and 101 are refused as limits, and so is a number with text after it, instead of being
    // read up to the first odd character.
    for (const char* bad : {"?limit=0", "?limit=101", "?limit=x", "?before=-1", "?before=1%20OR%201=1"})
        EXPECT_EQ(history(token, bad).status, 400) << bad;
}

INSTANTIATE_TEST_SUITE_P(Engines, ChatRoutes, testing::Values(EngineKind::Sqlite, EngineKind::Postgres), engine_label);

}  // namespace
}  // namespace tw::test
