/*
 * Posts a chat to a completions server and turns the streamed reply into text pieces, then one
 * whole answer or one typed error. stream first waits for the reply's head, then races two local
 * coroutines: read feeds body chunks to a StreamParser and passes the events to take, while watch
 * ends an answer that stalls or runs too long. The two share last_piece without a lock, so they
 * must not run in parallel. The sink is awaited before the next chunk is read, so a slow caller
 * slows the reading.
 */
#include "backend/model/model_client.hpp"

#include <algorithm>
#include <cstdlib>

#include "backend/model/model_stream.hpp"
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/deadline.hpp"
#include "util/json.hpp"
#include "util/json_dump.hpp"

namespace tw::backend::model {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// An unset variable and an empty one both give an empty string, which configured() counts as
// missing for the URL and the name.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string completions_url(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/chat/completions";
}

ModelError fail(ModelErrorKind kind, std::string detail, int status = 0) {
    return ModelError{kind, status, std::move(detail)};
}

// Maps failures that come after the head has arrived. Kinds without a case of their own count as a
// broken stream, since a reply had already begun.
ModelError read_failure(const net::HttpError& e) {
    switch (e.kind) {
        case net::HttpErrorKind::Timeout:
            return fail(ModelErrorKind::Timeout, "the answer took too long");
        case net::HttpErrorKind::BodyTooLarge:
            return fail(ModelErrorKind::Invalid, "the answer's stream is too large");
        case net::HttpErrorKind::Cancelled:
            return fail(ModelErrorKind::Cancelled, "stopped");
        default:
            break;
    }
    return fail(ModelErrorKind::Cut, "the stream broke off");
}

}  // namespace

// Only these three come from the environment; timeouts and caps keep the defaults of
// ModelSettings.
ModelSettings settings_from_environment() {
    ModelSettings s;
    s.url = env("TIDEWELL_MODEL_URL");
    s.name = env("TIDEWELL_MODEL");
    s.key = env("TIDEWELL_MODEL_KEY");
    return s;
}

std::expected<std::unique_ptr<ModelClient>, std::string> ModelClient::create(ModelSettings settings) {
    net::HttpClientOptions options;
    options.user_agent = "tidewell-backend";
    options.connect_timeout = settings.connect_timeout;
    // Redirects are not followed, so the chat and its bearer key go to the configured URL alone.
    options.max_redirects = 0;
    auto client = net::HttpClient::create(std::move(options));
    if (!client) return std::unexpected(client.error());
    // The constructor is private, which rules out std::make_unique here.
    return std::unique_ptr<ModelClient>(new ModelClient(std::move(settings), std::move(*client)));
}

std::string ModelClient::request_body(const std::vector<ChatTurn>& turns) const {
    Json body = Json::object();
    body["model"] = settings_.name;
    body["stream"] = true;
    Json messages = Json::array();
    for (const auto& t : turns) messages.push_back(Json{{"role", t.role}, {"content", t.content}});
    body["messages"] = std::move(messages);
    return util::dump_json(body);
}

// The turns and the sink are taken by value so that they live in the coroutine's frame across its
// suspensions.
asio::awaitable<std::expected<ModelAnswer, ModelError>> ModelClient::stream(std::vector<ChatTurn> turns,
                                                                            DeltaSink on_delta) {
    // Fixed once, before sending, so that connecting, the head and the body share one budget: with
    // the defaults, a head that takes 20 s leaves 160 s for the rest.
    const auto end = Clock::now() + settings_.total_timeout;
    net::HttpRequest req;
    req.method = "POST";
    req.url = completions_url(settings_.url);
    req.headers.emplace_back("Content-Type", "application/json");
    req.headers.emplace_back("Accept", "text/event-stream");
    if (!settings_.key.empty()) req.headers.emplace_back("Authorization", "Bearer " + settings_.key);
    req.body = request_body(turns);
    req.timeout = settings_.total_timeout;
    req.max_body_bytes = settings_.max_body_bytes;

    // The earlier limit wins: 30 s with the defaults, but a total_timeout of 10 s would cut the
    // wait to 10 s.
    auto sent =
        co_await net::run_until(client_.send(std::move(req)), std::min(end, Clock::now() + settings_.head_timeout));
    // The outer result is empty when the deadline passed; the inner one carries the HTTP client's
    // own failure.
    if (!sent) co_return std::unexpected(fail(ModelErrorKind::Timeout, "no reply from the model in time"));
    if (!*sent) {
        const auto& e = sent->error();
        if (e.kind == net::HttpErrorKind::Timeout)
            co_return std::unexpected(fail(ModelErrorKind::Timeout, "no reply from the model in time"));
        if (e.kind == net::HttpErrorKind::Cancelled)
            co_return std::unexpected(fail(ModelErrorKind::Cancelled, "stopped"));
        // The client's text names the URL and the failure, never a header.
        co_return std::unexpected(fail(ModelErrorKind::Request, e.message));
    }
    // Refers into `sent`, which must therefore stay alive until the body has been read.
    net::HttpResponse& res = **sent;
    if (res.status() < 200 || res.status() > 299)
        co_return std::unexpected(fail(ModelErrorKind::Status, net::status_text(res.status()), res.status()));

    StreamParser parser;
    ModelAnswer answer;
    bool finished = false;
    // Gives nullopt to read on, or the final result to stop. The events are taken by value so that
    // `ev` stays valid while the sink is awaited.
    auto take =
        [&](std::vector<StreamEvent> events) -> asio::awaitable<std::optional<std::expected<ModelAnswer, ModelError>>> {
        for (auto& ev : events) {
            switch (ev.kind) {
                case StreamEvent::Kind::Delta:
                    // Checked before appending, so a piece that would pass the cap never reaches
                    // the sink. With the default of 262144 bytes, 262140 held plus 4 fits and plus
                    // 5 is refused.
                    if (answer.content.size() + ev.text.size() > settings_.max_answer_bytes)
                        co_return std::unexpected(fail(ModelErrorKind::Invalid, "the answer is too long"));
                    answer.content += ev.text;
                    if (!co_await on_delta(ev.text))
                        co_return std::unexpected(fail(ModelErrorKind::Cancelled, "stopped"));
                    break;
                // Does not end the loop: the end mark or the end of the body still has to come.
                case StreamEvent::Kind::Finish:
                    answer.finish_reason = ev.text;
                    finished = true;
                    break;
                case StreamEvent::Kind::Done:
                    // The end mark is enough by itself; without an earlier finish event,
                    // finish_reason stays empty.
                    co_return std::move(answer);
                case StreamEvent::Kind::Error:
                    co_return std::unexpected(fail(ModelErrorKind::Refused, ev.text));
                case StreamEvent::Kind::Invalid:
                    co_return std::unexpected(fail(ModelErrorKind::Invalid, ev.text));
            }
        }
        co_return std::nullopt;
    };

    // One watchdog for the whole answer, moved on by every piece: a piece costs a clock read, not a timer race.
    auto last_piece = Clock::now();
    auto read = [&]() -> asio::awaitable<std::expected<ModelAnswer, ModelError>> {
        for (;;) {
            auto piece = co_await res.chunk();
            // Moved before the chunk is parsed, so bytes that yield no event, such as comment
            // lines, also count as a sign of life. Time spent in the sink counts towards the gap.
            last_piece = Clock::now();
            if (!piece) co_return std::unexpected(read_failure(piece.error()));
            // An empty optional is the end of the body. The parser may still hold a last event
            // without its blank line, so it is flushed before judging whether the answer was
            // complete.
            if (!*piece) {
                auto events = parser.finish();
                if (auto last = co_await take(std::move(events))) co_return std::move(*last);
                // A body that closes without the end mark is accepted once a finish reason was
                // seen.
                if (finished) co_return std::move(answer);
                co_return std::unexpected(fail(ModelErrorKind::Cut, "the stream ended before the answer did"));
            }
            auto events = parser.feed(**piece);
            if (auto last = co_await take(std::move(events))) co_return std::move(*last);
        }
    };
    // Sleeps until the earliest possible limit, then looks at last_piece again. With a 30 s gap
    // and pieces at 0 s and 20 s, it wakes at 30 s, finds the limit now at 50 s and sleeps on.
    auto watch = [&]() -> asio::awaitable<ModelError> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
            const auto gap_end = last_piece + settings_.gap_timeout;
            timer.expires_at(std::min(end, gap_end));
            auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return fail(ModelErrorKind::Cancelled, "stopped");
            const auto now = Clock::now();
            // Tested before the gap, so when both limits have passed the error is Timeout, not
            // Stalled.
            if (now >= end) co_return fail(ModelErrorKind::Timeout, "the answer took too long");
            if (now >= last_piece + settings_.gap_timeout)
                co_return fail(ModelErrorKind::Stalled, "the model stopped sending");
        }
    };
    using namespace asio::experimental::awaitable_operators;
    // On the caller's executor: the pieces are handed on where the caller writes them.
    auto raced = co_await (read() || watch());
    // Index 0 means read came first. The other coroutine has been cancelled and has ended by now,
    // so nothing still uses the locals captured by reference.
    if (raced.index() == 0) co_return std::move(std::get<0>(raced));
    co_return std::unexpected(std::get<1>(raced));
}

}  // namespace tw::backend::model
