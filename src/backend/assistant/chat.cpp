/*
 * Answers a user's question by passing the model's text on as a stream of server-sent events. A
 * request is parsed, counted against the user's limits and given its briefing before the stream
 * opens, so those failures still get an HTTP status; what goes wrong later can only be told as an
 * event. While the answer is written, a second coroutine sends comment lines during silence, and
 * whichever of the two ends first stops the other. The exchange is stored before the closing
 * event, which carries its id.
 */
#include "backend/assistant/chat.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "backend/assistant/briefings.hpp"
#include "backend/assistant/history.hpp"
#include "backend/assistant/prompt.hpp"
#include "backend/assistant/queries.hpp"
#include "backend/core/family.hpp"
#include "backend/core/route_guard.hpp"
#include "backend/core/route_values.hpp"
#include "backend/http/body.hpp"
#include "backend/model/model_client.hpp"
#include "net/semaphore.hpp"
#include "util/diag.hpp"
#include "util/json_dump.hpp"
#include "util/text.hpp"

namespace tw::backend::assistant {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChatBodyCap = 1024 * 1024;  // the market data the client attaches
constexpr std::size_t kPromiseWindow = 64;         // bytes of the answer kept to catch a phrase cut between pieces

// The blank line ends the event. Newlines inside the answer are escaped by JSON, so they cannot
// end it early.
std::string event_text(const Json& event) { return "data: " + util::dump_json(event) + "\n\n"; }

Json error_event(std::string_view code, std::string_view message) {
    Json e = Json::object();
    e["error"] = std::string(code);
    e["message"] = std::string(message);
    return e;
}

// The events of one answer, written one at a time; a comment line goes out when nothing else did for a while,
// so that a client gone is noticed while the model is silent.
class EventStream {
public:
    explicit EventStream(ReplyStream& out) : out_(out) {}

    // False means that the piece did not reach the client; the model's sink passes it on to stop
    // the generation. The permit is held until the return, so two writes do not mix on the
    // connection.
    asio::awaitable<bool> send(std::string_view text) {
        auto permit = co_await turn_.acquire();
        if (!permit) co_return false;
        const bool ok = co_await out_.write(text);
        last_ = Clock::now();
        if (!ok) gone_ = true;
        co_return ok;
    }

    // Returns once a write failed: the client is gone.
    asio::awaitable<void> keep_alive(std::chrono::milliseconds every) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (!gone_) {
            // Counted from the last write, not from now. With an interval of 15 s and a write at
            // 10 s the timer is set to 25 s; if a piece goes out at 20 s, the wake at 25 s finds
            // only 5 s of silence and sets it to 35 s.
            timer.expires_at(last_ + every);
            auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            // The wait was cancelled, which is how this loop ends when the answer is finished.
            if (ec) co_return;
            if (Clock::now() - last_ < every) continue;
            auto permit = turn_.try_acquire();
            if (!permit) continue;
            if (!co_await out_.write(":\n\n")) gone_ = true;
            last_ = Clock::now();
        }
    }

    bool gone() const { return gone_; }

private:
    ReplyStream& out_;
    net::AsyncSemaphore turn_{1};
    Clock::time_point last_ = Clock::now();
    bool gone_ = false;
};

struct ModelFailure {
    const char* code;
    const char* message;
};

// Timeouts and a cut stream get a text of their own; the other kinds leave the switch for the
// common "unavailable" message, and the exact kind is only logged.
ModelFailure failure_event(model::ModelErrorKind kind) {
    using K = model::ModelErrorKind;
    switch (kind) {
        case K::Timeout:
        case K::Stalled:
            return {"AI_MODEL_TIMEOUT", "AI 服务响应超时，请重试"};
        case K::Cut:
            return {"AI_STREAM_INTERRUPTED", "生成意外中断，请重试"};
        case K::Request:
        case K::Status:
        case K::Invalid:
        case K::Refused:
        case K::Cancelled:
            break;
    }
    return {"AI_MODEL_UNAVAILABLE", "AI 服务暂时不可用，请稍后重试"};
}

std::string_view model_error_name(model::ModelErrorKind kind) {
    // In the order of ModelErrorKind, whose last kind is Cancelled.
    constexpr std::string_view kNames[] = {"request", "status",  "timeout", "stalled",
                                           "cut",     "invalid", "refused", "cancelled"};
    // Compares the lengths only: the order of the names must be kept in step with the enum by
    // hand.
    static_assert(std::size(kNames) == static_cast<std::size_t>(model::ModelErrorKind::Cancelled) + 1);
    const auto at = static_cast<std::size_t>(kind);
    return at < std::size(kNames) ? kNames[at] : "unknown";
}

// The answer to one question, written to `events`. Returns without storing anything when the client is gone.
asio::awaitable<void> answer(Services& services, std::string user_id, Question question, EventStream& events,
                             std::string trace_id) {
    // The end of what was already sent, put before each new piece so that a phrase split between
    // two pieces is still seen.
    std::string tail;
    bool blocked = false;
    model::DeltaSink sink = [&](std::string_view piece) -> asio::awaitable<bool> {
        std::string window = tail;
        window += piece;
        // Checked before the piece is sent, so the piece that completes a phrase does not go out.
        // False stops the model.
        if (breaks_promise(window)) {
            blocked = true;
            co_return false;
        }
        // Cuts by bytes, perhaps in the middle of a character; that does no harm, since the tail
        // is only searched and not sent. At 3 bytes each, 64 bytes hold about 21 Chinese
        // characters.
        tail = window.size() > kPromiseWindow ? window.substr(window.size() - kPromiseWindow) : window;
        Json delta = Json::object();
        delta["delta"] = std::string(piece);
        const std::string text = event_text(delta);
        co_return co_await events.send(text);
    };
    auto turns = chat_turns(question);
    auto result = co_await services.model->stream(std::move(turns), std::move(sink));

    std::string content;
    std::string status = "done";
    // Must come before the test of the result: the sink itself stopped the stream, and that must
    // not be reported as a failure of the model.
    if (blocked) {
        content = kBlockedAnswer;
        status = "blocked";
    } else if (!result) {
        // A departed client also ends the stream early; that is neither logged as a model failure
        // nor answered.
        if (events.gone()) co_return;
        diag::event(diag::Level::Warn, "backend::ai", "model answer failed",
                    {{"kind", std::string(model_error_name(result.error().kind))},
                     {"status", std::to_string(result.error().status)},
                     {"detail", diag::escape_log_text(result.error().detail)},
                     {"trace_id", trace_id}});
        const auto f = failure_event(result.error().kind);
        const std::string text = event_text(error_event(f.code, f.message));
        co_await events.send(text);
        co_return;
    } else {
        content = std::move(result->content);
        // The whole text is checked once more, which also finds a phrase too long for the window.
        // The pieces are out by then, but the text stored and closing the stream is the
        // replacement.
        if (breaks_promise(content)) {
            content = kBlockedAnswer;
            status = "blocked";
        } else if (util::trim(content).empty()) {
            const std::string text = event_text(error_event("AI_EMPTY_ANSWER", "AI 未给出回答，请重试"));
            co_await events.send(text);
            co_return;
        }
    }
    if (events.gone()) co_return;

    const std::int64_t now = services.now_ms();
    auto work = [&, now](store::Sql& sql) {
        return store_exchange(sql, user_id, question.message, content, status, now);
    };
    auto stored = co_await services.db.write(std::move(work));
    // The client gets an error in place of the closing event, so "done" means that the exchange
    // was stored.
    if (!stored) {
        const ApiError e = storage_error(stored.error());
        const std::string text = event_text(error_event(e.code, e.message));
        co_await events.send(text);
        co_return;
    }
    Json done = Json::object();
    done["done"] = true;
    done["id"] = *stored;
    done["status"] = status;
    // The full final text, which for a blocked answer differs from the deltas sent before.
    done["content"] = content;
    const std::string text = event_text(done);
    co_await events.send(text);
}

Reply event_stream(std::function<asio::awaitable<void>(ReplyStream&)> body) {
    Reply reply;
    reply.content_type = "text/event-stream; charset=utf-8";
    // Asks a reverse proxy that knows this header not to hold the events back in a buffer.
    reply.headers.emplace_back("X-Accel-Buffering", "no");
    reply.stream = std::move(body);
    return reply;
}

std::expected<Question, ApiError> read_question(const Request& request) {
    auto body = json_body(request);
    if (!body) return std::unexpected(body.error());
    auto message = body->text("message");
    if (!message) return std::unexpected(message.error());
    Question q;
    // Cleaned and trimmed before it is measured, so a question of spaces alone counts as empty and
    // surrounding blanks do not use up the limit.
    q.message = std::string(util::trim(util::sanitize_utf8(*message)));
    if (q.message.empty()) return std::unexpected(ApiError{400, "AI_MESSAGE_EMPTY", "请输入问题", Json::object()});
    // Counted in UTF-16 units: a Chinese character in common use counts as one, an emoji usually
    // as two.
    if (utf16_length(q.message) > kMaxQuestionUnits)
        return std::unexpected(ApiError{400, "AI_MESSAGE_TOO_LONG", "问题最多 200 个字", Json::object()});
    // A missing field and an explicit null both mean "none"; a value of another type is refused
    // with a 400 and not ignored.
    auto object_field = [&](const char* name) -> std::expected<std::optional<Json>, ApiError> {
        const Json* v = body->find(name);
        if (v == nullptr || v->is_null()) return std::nullopt;
        if (!v->is_object()) return std::unexpected(bad_request(std::string("field `") + name + "` must be an object"));
        return *v;
    };
    auto stock = object_field("stock");
    if (!stock) return std::unexpected(stock.error());
    q.stock = std::move(*stock);
    auto briefing = object_field("briefing");
    if (!briefing) return std::unexpected(briefing.error());
    q.briefing = std::move(*briefing);
    if (const Json* data = body->find("market_data"); data != nullptr && !data->is_null()) {
        if (!data->is_array()) return std::unexpected(bad_request("field `market_data` must be a list"));
        q.market_data = *data;
    }
    return q;
}

// A follow-up names one of the user's briefings by {day, slot}: its title and points go to the model with the
// question. A reference to none of the user's briefings is left out.
asio::awaitable<void> attach_briefing(Services& services, const std::string& user_id, Question& q) {
    if (!q.briefing) co_return;
    const Json& ref = *q.briefing;
    auto day = ref.find("day");
    auto slot = ref.find("slot");
    if (day == ref.end() || slot == ref.end() || !day->is_string() || !slot->is_string()) {
        // The reference is kept only when its text was found, so a briefing in the question comes
        // with its text from here on.
        q.briefing.reset();
        co_return;
    }
    auto work = [&, d = day->get<std::string>(), s = slot->get<std::string>()](store::Sql& sql) {
        return briefing_text(sql, user_id, d, s);
    };
    auto text = must(co_await services.db.read(std::move(work)));
    if (text)
        q.briefing_text = std::move(*text);
    else
        q.briefing.reset();
}

enum class Quota { Open, Minute, Day };

// Counts the question against the user's limits and records it when it is allowed. The user's row is locked first
// by an update that changes nothing (SQLite's write transaction is exclusive already), so two processes never both
// let one more through.
Quota take_quota(store::Sql& sql, const std::string& user_id, std::int64_t now_ms, const AssistantSettings& limits) {
    sql.exec(queries::kLockUser, user_id);
    const long long now = now_ms;
    // The minute slides with the question, while the day runs from midnight to midnight in China
    // time.
    const long long minute_ago = now_ms - 60'000;
    const long long day_start = china_day_start_ms(now_ms);
    // Each window ends where it ends on the clock: questions stamped later (before the wall clock was set back)
    // do not hold it shut beyond its own length.
    const long long day_end = day_start + kDayMs;
    const long long last_minute =
        sql.value<long long>(queries::kQuestionsBetween, user_id, minute_ago, now).value_or(0);
    const long long today = sql.value<long long>(queries::kQuestionsOfDay, user_id, day_start, day_end).value_or(0);
    // The day is tested first: a user over both limits is told of the one that waiting a minute
    // will not lift. With a limit of 5, the fifth question finds 4 and passes, the sixth finds 5
    // and is refused.
    if (today >= limits.questions_per_day) return Quota::Day;
    if (last_minute >= limits.questions_per_minute) return Quota::Minute;
    // The bound is the start of yesterday; neither window reaches back that far, even just after
    // midnight.
    const long long old = day_start - kDayMs;
    sql.exec(queries::kForgetQuestions, user_id, old);
    // Recorded only when allowed, so refused attempts do not prolong the wait.
    sql.exec(queries::kAsk, user_id, now);
    return Quota::Open;
}

asio::awaitable<Outcome> post_chat(Services& services, Request& request, const SessionUser& user) {
    // A malformed question, or a missing model, is answered before the quota is touched and so
    // costs the user nothing.
    auto question = read_question(request);
    if (!question) co_return std::unexpected(question.error());
    if (services.model == nullptr) {
        co_return event_stream([](ReplyStream& out) -> asio::awaitable<void> {
            const std::string text = event_text(error_event("AI_NOT_CONFIGURED", "AI 服务未配置"));
            co_await out.write(text);
        });
    }
    auto work = [&services, id = user.user_id, now = services.now_ms()](store::Sql& sql) {
        return take_quota(sql, id, now, services.assistant);
    };
    const Quota quota = must(co_await services.db.write(std::move(work)));
    if (quota == Quota::Minute)
        co_return std::unexpected(ApiError{429, "AI_RATE_LIMITED", "提问太频繁，请稍后再试", Json::object()});
    if (quota == Quota::Day)
        co_return std::unexpected(ApiError{429, "AI_DAILY_LIMIT", "今日提问次数已用完，请明天再来", Json::object()});
    co_await attach_briefing(services, user.user_id, *question);

    // The stream's body runs after this handler has returned, so it owns copies of the user id,
    // the question and the trace id. The services are held by reference and must outlive it.
    co_return event_stream([&services, user_id = user.user_id, q = std::move(*question),
                            trace = request.trace_id](ReplyStream& out) -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        EventStream events(out);
        // The first to finish cancels the other: a finished answer stops the keep-alive, and a
        // failed keep-alive write stops an answer still waiting for the model.
        co_await (answer(services, user_id, q, events, trace) || events.keep_alive(services.assistant.keep_alive));
    });
}

}  // namespace

// The table holds only who asked and when. Its index starts with the user and then the time, which
// suits the window counts of take_quota.
std::vector<store::Migration> chat_migrations() {
    return {
        {"ai_chat/1-questions",
         {user_table("ai_questions", " asked_ms BIGINT NOT NULL)"),
          "CREATE INDEX ai_questions_by_user ON ai_questions (user_id, asked_ms)"},
         {}},
    };
}

void register_chat_routes(RouteTable& table, Services& services) {
    add_route(table, services, "POST", "/ai/chat", Guard::BoundSession,
              [&services](Request& r, const SessionUser& u) { return post_chat(services, r, u); },
              {.max_body = kChatBodyCap});
}

}  // namespace tw::backend::assistant
