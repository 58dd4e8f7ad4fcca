/*
 * Sends ETF requests and turns their failures into market errors. The JSON and text getters both
 * go through the shared sender, which runs the single attempt under the retry helper; the attempt
 * waits at the gate, fetches and translates any fetch error. Decoding happens after the retry
 * loop, so a body that is not valid JSON or UTF-8 is reported at once and not requested again.
 */
#include "market/etf/etf_sender.hpp"

#include "market/etf/etf_text.hpp"
#include "net/fetch.hpp"
#include "util/text.hpp"

namespace tw::market::etf {

namespace asio = boost::asio;

namespace {

// Failures that may pass on a second try. Replies that are too large and statuses other than 429
// are reported as source unavailable, so they are retried too.
bool retryable(const MarketError& e) {
    using K = MarketError::Kind;
    return e.kind() == K::SourceTimeout || e.kind() == K::SourceRateLimited || e.kind() == K::SourceUnavailable ||
           e.kind() == K::NetworkError;
}

asio::awaitable<std::expected<std::string, MarketError>> attempt(MarketState& state, const std::string& url,
                                                                 const std::string& referer, const std::string& label,
                                                                 std::uint64_t max_bytes) {
    // Taken inside the attempt, so a retry queues at the gate again and keeps the spacing between
    // request starts.
    auto permit = co_await low_frequency_gate(state, ETF_REQUEST_SPACING);
    if (!permit) co_return std::unexpected(MarketError::source_unavailable("低频数据请求队列已关闭"));
    auto reply = co_await net::fetch_body(
        state.quote_client,
        net::FetchRequest::get(url, referer, ETF_REQUEST_TIMEOUT, static_cast<std::size_t>(max_bytes)));
    if (!reply) co_return std::unexpected(etf_failure(label, max_bytes, reply.error()));
    reply->body.shrink_to_fit();
    // Given back once the body is in memory, so the caller's decoding does not hold up the next
    // request.
    permit->release();
    co_return std::move(reply->body);
}

}  // namespace

MarketError etf_failure(const std::string& label, std::uint64_t max_bytes, const net::FetchError& error) {
    using K = net::FetchErrorKind;
    switch (error.kind) {
        case K::Timeout:
            // The four seconds are spelled out in the text and must be changed together with
            // ETF_REQUEST_TIMEOUT.
            return MarketError::source_timeout(label + "请求超过4秒");
        case K::Request:
        case K::Cancelled:
            // Leaves the switch for the general request failure at the end of the function.
            break;
        case K::Parse:
            return MarketError::source_schema_changed(label + " JSON解析失败: " + error.detail);
        case K::Status:
            // Rate limiting keeps a kind of its own, so it can be told apart from an outage.
            if (error.status == 429) return MarketError::source_rate_limited();
            return MarketError::source_unavailable(label + " HTTP " + net::status_text(error.status));
        case K::TooLarge:
            return MarketError::source_unavailable(label + "响应超过" + std::to_string(max_bytes) + "字节");
        case K::ReadTimeout:
        case K::Read:
        case K::ReadCancelled:
            return MarketError::network_error(label + "响应读取失败: " + error.detail);
    }
    return MarketError::network_error(label + "请求失败: " + error.detail);
}

asio::awaitable<std::expected<std::string, MarketError>> send_etf_request(MarketState& state, std::string url,
                                                                          std::string referer, std::string label,
                                                                          std::uint64_t max_bytes) {
    // The lambda captures by reference. That holds because url, referer and label are by-value
    // parameters in this coroutine's frame, which stays alive until the last attempt has finished.
    co_return co_await net::with_retries(
        net::Retries{ETF_REQUEST_ATTEMPTS, ETF_RETRY_DELAY},
        [&](int) { return attempt(state, url, referer, label, max_bytes); },
        [](const std::expected<std::string, MarketError>& r) { return !r && retryable(r.error()); });
}

asio::awaitable<std::expected<Json, MarketError>> get_etf_json(MarketState& state, std::string url, std::string referer,
                                                               std::string label) {
    // The label is copied while the other strings are moved, because the error path below still
    // needs it.
    auto body = co_await send_etf_request(state, std::move(url), std::move(referer), label, ETF_MAX_BODY_BYTES);
    if (!body) co_return std::unexpected(std::move(body.error()));
    auto parsed = net::parse_json_body(*body);
    // Frees up to 6 MiB of text as soon as the parsed document exists.
    body->clear();
    body->shrink_to_fit();
    if (!parsed)
        co_return std::unexpected(etf_failure(
            label, ETF_MAX_BODY_BYTES, net::FetchError{net::FetchErrorKind::Parse, 200, std::move(parsed.error())}));
    co_return std::move(*parsed);
}

asio::awaitable<std::expected<std::string, MarketError>> get_etf_text(MarketState& state, std::string url,
                                                                      std::string referer, std::string label) {
    auto body = co_await send_etf_request(state, std::move(url), std::move(referer), label, ETF_MAX_BODY_BYTES);
    if (!body) co_return std::unexpected(std::move(body.error()));
    // One bad sequence rejects the whole body; nothing is repaired or replaced.
    if (auto bad = util::utf8_error(*body))
        co_return std::unexpected(MarketError::source_schema_changed(label + "非UTF-8响应: " + *bad));
    co_return std::move(*body);
}

}  // namespace tw::market::etf
