#include "market/etf/etf_sender.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "market/etf/etf_text.hpp"
#include "net/http_client.hpp"
#include "net/senders.hpp"
#include "util/text.hpp"

namespace tw::market::etf {

namespace asio = boost::asio;

namespace {

std::string status_text(int status) {
    const std::string_view reason = net::reason_phrase(status);
    return std::to_string(status) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

MarketError too_large(const std::string& label, std::uint64_t max_bytes) {
    return MarketError::source_unavailable(label + "响应超过" + std::to_string(max_bytes) + "字节");
}

bool retryable(const MarketError& e) {
    using K = MarketError::Kind;
    return e.kind() == K::SourceTimeout || e.kind() == K::SourceRateLimited || e.kind() == K::SourceUnavailable ||
           e.kind() == K::NetworkError;
}

asio::awaitable<std::expected<std::string, MarketError>> attempt(MarketState& state, const std::string& url,
                                                                 const std::string& referer, const std::string& label,
                                                                 std::uint64_t max_bytes) {
    auto permit = co_await low_frequency_gate(state, ETF_REQUEST_SPACING);
    if (!permit) co_return std::unexpected(MarketError::source_unavailable("低频数据请求队列已关闭"));

    net::HttpRequest request = net::HttpRequest::get(url);
    request.headers.emplace_back("Referer", referer);
    request.timeout = ETF_REQUEST_TIMEOUT;
    request.max_body_bytes = static_cast<std::size_t>(max_bytes);  // the engine stops inflating past the cap
    auto reply = co_await state.quote_client.send(std::move(request));
    if (!reply) {
        if (reply.error().is_timeout()) co_return std::unexpected(MarketError::source_timeout(label + "请求超过4秒"));
        co_return std::unexpected(MarketError::network_error(label + "请求失败: " + reply.error().message));
    }
    const int status = reply->status();
    if (status == 429) co_return std::unexpected(MarketError::source_rate_limited());
    if (status < 200 || status > 299)
        co_return std::unexpected(MarketError::source_unavailable(label + " HTTP " + status_text(status)));
    if (const auto declared = reply->content_length(); declared && *declared > max_bytes)
        co_return std::unexpected(too_large(label, max_bytes));

    // Counted while reading: a reply without a declared length stops as soon as it passes the cap.
    std::string body;
    if (const auto declared = reply->content_length()) body.reserve(static_cast<std::size_t>(*declared));
    for (;;) {
        auto piece = co_await reply->chunk();
        if (!piece) {
            if (piece.error().kind == net::HttpErrorKind::BodyTooLarge) co_return std::unexpected(too_large(label, max_bytes));
            co_return std::unexpected(MarketError::network_error(label + "响应读取失败: " + piece.error().message));
        }
        if (!*piece) break;
        if ((*piece)->size() > max_bytes - body.size()) co_return std::unexpected(too_large(label, max_bytes));
        body += **piece;
    }
    body.shrink_to_fit();
    permit->release();
    co_return body;
}

}  // namespace

asio::awaitable<std::expected<std::string, MarketError>> send_etf_request(MarketState& state, std::string url,
                                                                         std::string referer, std::string label,
                                                                         std::uint64_t max_bytes) {
    auto result = co_await attempt(state, url, referer, label, max_bytes);
    for (int n = 1; n < ETF_REQUEST_ATTEMPTS && !result && retryable(result.error()); ++n) {
        asio::steady_timer pause(co_await asio::this_coro::executor, ETF_RETRY_DELAY);
        co_await pause.async_wait(asio::use_awaitable);
        result = co_await attempt(state, url, referer, label, max_bytes);
    }
    co_return result;
}

asio::awaitable<std::expected<Json, MarketError>> get_etf_json(MarketState& state, std::string url,
                                                              std::string referer, std::string label) {
    auto body = co_await send_etf_request(state, std::move(url), std::move(referer), label, ETF_MAX_BODY_BYTES);
    if (!body) co_return std::unexpected(std::move(body.error()));
    auto parsed = net::parse_json_body(*body);
    body->clear();
    body->shrink_to_fit();
    if (!parsed) co_return std::unexpected(MarketError::source_schema_changed(label + " JSON解析失败: " + parsed.error()));
    co_return std::move(*parsed);
}

asio::awaitable<std::expected<std::string, MarketError>> get_etf_text(MarketState& state, std::string url,
                                                                     std::string referer, std::string label) {
    auto body = co_await send_etf_request(state, std::move(url), std::move(referer), label, ETF_MAX_BODY_BYTES);
    if (!body) co_return std::unexpected(std::move(body.error()));
    if (auto bad = util::utf8_error(*body))
        co_return std::unexpected(MarketError::source_schema_changed(label + "非UTF-8响应: " + *bad));
    co_return std::move(*body);
}

}  // namespace tw::market::etf
