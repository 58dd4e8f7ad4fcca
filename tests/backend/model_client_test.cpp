// The model client against a loopback model speaking the streamed chat completions format: pieces handed on as
// they arrive whatever the cuts, the request it sends, and each way a model fails.
#include <gtest/gtest.h>

#include <chrono>

#include "backend/model/model_client.hpp"
#include "fakes/fake_model.hpp"
#include "fakes/run_awaitable.hpp"
#include "util/json.hpp"

namespace tw::test {
namespace {

namespace asio = boost::asio;
using backend::model::ModelErrorKind;
using namespace std::chrono_literals;

// What one request gave: the pieces in the order the callback got them, the final answer or error,
// and the wall time of the whole exchange.
struct Outcome {
    std::vector<std::string> pieces;
    std::expected<backend::model::ModelAnswer, backend::model::ModelError> result;
    std::chrono::milliseconds took{};
};

// Limits sized against the fake's delays: the 400 ms gap limit is far below the 5 s stall used
// further down, so a stalled answer ends by the gap limit long before the 10 s total.
backend::model::ModelSettings settings_for(const FakeModel& model) {
    backend::model::ModelSettings s;
    s.url = model.base_url();
    s.name = "fake-model";
    s.key = "sk-test-key";
    s.head_timeout = 3s;
    s.gap_timeout = 400ms;
    s.total_timeout = 10s;
    return s;
}

// Runs one request to its end and gathers what came of it. A negative stop_after never stops; with
// 1 the callback stores the first piece and then returns false, since 1 < 1 does not hold.
Outcome ask(const backend::model::ModelSettings& settings, int stop_after = -1) {
    auto client = backend::model::ModelClient::create(settings);
    EXPECT_TRUE(client.has_value());
    // Starts as an error, so a result that was never filled in cannot pass for an answer.
    Outcome out{{}, std::unexpected(backend::model::ModelError{}), {}};
    const auto start = std::chrono::steady_clock::now();
    // The coroutine reaches its captures through the lambda object, a temporary that lives until
    // this statement ends. So run has to drive the coroutine to its end before it returns.
    out.result = run([&]() -> asio::awaitable<std::expected<backend::model::ModelAnswer, backend::model::ModelError>> {
        std::vector<backend::model::ChatTurn> turns{{"system", "规则"}, {"user", "问题：今天大盘怎么样"}};
        co_return co_await (*client)->stream(std::move(turns), [&](std::string_view piece) -> asio::awaitable<bool> {
            // Copied into a string, because the view does not own its bytes and the pieces are
            // compared after the call is over.
            out.pieces.emplace_back(piece);
            co_return stop_after < 0 || static_cast<int>(out.pieces.size()) < stop_after;
        });
    }());
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return out;
}

TEST(ModelClient, PiecesArriveWhateverTheCutsAndTheRequestIsTheInterfaces) {
    FakeModel model;
    const std::vector<std::string> pieces{"沪深", "两市", "今日小幅", "收涨。"};
    for (bool crlf : {false, true}) {
        // Chunks of 1 byte split each multi-byte character and each CR LF pair; 7 bytes moves the
        // cut about within the lines; 64 KiB leaves a short body in one chunk.
        for (std::size_t cut : {std::size_t{1}, std::size_t{7}, std::size_t{64 * 1024}}) {
            Reply r = model_reply(ModelScript{pieces, crlf});
            r.chunked = true;
            r.chunk_size = cut;
            model.answer(r);
            auto out = ask(settings_for(model));
            ASSERT_TRUE(out.result.has_value())
                << "cut " << cut << " kind " << static_cast<int>(out.result.error().kind);
            EXPECT_EQ(out.pieces, pieces) << cut;
            EXPECT_EQ(out.result->content, "沪深两市今日小幅收涨。");
            EXPECT_EQ(out.result->finish_reason, "stop");
        }
    }
    // The last of the six requests made above, two line ends times three cuts, stands for them
    // all.
    const auto sent = model.server().requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/v1/chat/completions");
    EXPECT_EQ(sent.header("Authorization").value_or(""), "Bearer sk-test-key");
    EXPECT_EQ(sent.header("Accept").value_or(""), "text/event-stream");
    const Json body = Json::parse(sent.body);
    EXPECT_EQ(body["model"], "fake-model");
    EXPECT_EQ(body["stream"], true);
    // Stops the test here if a turn is missing, as the lines below index both.
    ASSERT_EQ(body["messages"].size(), 2u);
    // Compares the whole object, so an extra member in the message would fail too.
    EXPECT_EQ(body["messages"][0], (Json{{"role", "system"}, {"content", "规则"}}));
    EXPECT_EQ(body["messages"][1]["role"], "user");

    // Without a key no Authorization header goes out.
    auto keyless = settings_for(model);
    keyless.key.clear();
    ASSERT_TRUE(ask(keyless).result.has_value());
    EXPECT_FALSE(model.server().requests().back().header("Authorization").has_value());
}

TEST(ModelClient, EachFailureHasItsKind) {
    FakeModel model;
    const auto body = model_stream_body(ModelScript{{"第一段", "第二段"}});
    struct Case {
        const char* name;
        Reply reply;
        ModelErrorKind kind;
        // How many pieces must have reached the callback before the failure; a 1 shows that text
        // already received is not held back or lost.
        std::size_t pieces_before;
    };
    Reply stall = model_reply(ModelScript{{"第一段", "第二段"}});
    // The byte offset of the second piece in the same script's body: the first event has gone out
    // whole and the second is broken off in its middle.
    stall.pause_at = body.find("第二段");
    stall.pause = 5s;
    Reply cut = model_reply(ModelScript{{"第一段", "第二段"}});
    cut.body = body.substr(0, body.find("第二段"));
    // The head promises the full length while the body stops short, so the end of the connection
    // comes before the promised end of the reply.
    cut.content_length = body.size();
    // Here the HTTP reply is complete and only the stream's own ending is absent, which still has
    // to count as Cut and not as a finished answer.
    Reply no_end = model_reply(ModelScript{{"第一段"}, false, false, ""});
    Reply slow_head = model_reply(ModelScript{{"x"}});
    slow_head.delay_before_headers = 5s;
    std::vector<Case> cases{
        {"an error status", Reply::json(R"({"error":{"message":"bad key"}})", 401), ModelErrorKind::Status, 0},
        {"a stall mid-answer", stall, ModelErrorKind::Stalled, 1},
        {"a cut connection", cut, ModelErrorKind::Cut, 1},
        {"an end without the end mark or a finish", no_end, ModelErrorKind::Cut, 1},
        {"an error inside the stream",
         Reply::text("data: {\"choices\":[{\"delta\":{\"content\":\"半\"}}]}\n\ndata: "
                     "{\"error\":{\"message\":\"overloaded\"}}\n\n",
                     "text/event-stream"),
         ModelErrorKind::Refused, 1},
        {"a chunk that is not one", Reply::text("data: <html>\n\n", "text/event-stream"), ModelErrorKind::Invalid, 0},
        {"no reply head in time", slow_head, ModelErrorKind::Timeout, 0},
    };
    for (auto& c : cases) {
        model.answer(c.reply);
        auto s = settings_for(model);
        // Down from 3 s, so the reply whose head is held back for 5 s fails within the time bound
        // checked below.
        s.head_timeout = 600ms;
        auto out = ask(s);
        ASSERT_FALSE(out.result.has_value()) << c.name;
        EXPECT_EQ(out.result.error().kind, c.kind) << c.name << ": " << out.result.error().detail;
        EXPECT_EQ(out.pieces.size(), c.pieces_before) << c.name;
        // The key went out with the request, and no error text may repeat it.
        EXPECT_EQ(out.result.error().detail.find("sk-test-key"), std::string::npos) << c.name;
        // Every failure ends well before the fake's own delays would.
        EXPECT_LT(out.took, 3s) << c.name;
    }
    // Nothing is expected to listen on port 1, so the connection itself fails and no reply is ever
    // read.
    EXPECT_EQ(ask([] {
                  backend::model::ModelSettings s;
                  s.url = "http://127.0.0.1:1/v1";
                  s.name = "m";
                  return s;
              }())
                  .result.error()
                  .kind,
              ModelErrorKind::Request);
}

TEST(ModelClient, StoppingEndsTheModelsRequestAtOnce) {
    FakeModel model;
    Reply slow = model_reply(ModelScript{{"一", "二", "三"}});
    const auto body = model_stream_body(ModelScript{{"一", "二", "三"}});
    // 40 bytes past the start of the second piece's text, so that text is already sent when the
    // pause begins.
    slow.pause_at = body.find("二") + 40;
    slow.pause = 10s;
    model.answer(slow);
    auto s = settings_for(model);
    // Longer than the 10 s pause, so the gap limit cannot be what ends this request.
    s.gap_timeout = 20s;
    auto out = ask(s, 1);
    ASSERT_FALSE(out.result.has_value());
    EXPECT_EQ(out.result.error().kind, ModelErrorKind::Cancelled);
    EXPECT_EQ(out.pieces, std::vector<std::string>{"一"});
    // The newest request has index count - 1. The server must see its connection closed within 2
    // s, while the fake would still be pausing.
    EXPECT_TRUE(model.server().wait_client_closed(model.server().request_count() - 1, 2s));
}

}  // namespace
}  // namespace tw::test
