#include "market/financials/financial_request.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/endpoints.hpp"
#include "net/http_client.hpp"
#include "net/senders.hpp"

namespace tw::market::financials {

namespace asio = boost::asio;

namespace {

// The root URL of a site: its base with the path "/".
std::string site_root(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/";
}

std::string referer_for(std::string_view label) {
    const net::Endpoints& endpoints = net::Endpoints::get();
    return site_root(label == SINA_LABEL ? endpoints.sina_finance_site : endpoints.eastmoney_data_site);
}

std::string status_text(int status) {
    const std::string_view reason = net::reason_phrase(status);
    return std::to_string(status) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

bool retried(const MarketError& error) { return error.kind() != MarketError::Kind::SourceSchemaChanged; }

asio::awaitable<std::expected<Json, MarketError>> attempt(MarketState& state, const std::string& url,
                                                          std::string_view label) {
    const std::string lead(label);
    // The permit lives until this attempt returns: across the exchange, the body and the parse.
    auto permit = co_await low_frequency_gate(state, FINANCIAL_REQUEST_SPACING);
    if (!permit) co_return std::unexpected(MarketError::source_unavailable("财报请求队列已关闭"));

    net::HttpRequest request = net::HttpRequest::get(url);
    request.headers.emplace_back("Referer", referer_for(label));
    request.timeout = FINANCIAL_REQUEST_TIMEOUT;
    request.max_body_bytes = FINANCIAL_MAX_BODY_BYTES;
    auto response = co_await state.quote_client.send(std::move(request));
    if (!response) {
        if (response.error().is_timeout()) {
            co_return std::unexpected(MarketError::source_timeout(lead + "财报请求超过 3 秒"));
        }
        co_return std::unexpected(MarketError::network_error(lead + "财报请求失败: " + response.error().message));
    }
    const int status = response->status();
    if (status == 429) co_return std::unexpected(MarketError::source_rate_limited());
    if (status < 200 || status > 299) {
        co_return std::unexpected(MarketError::source_unavailable(lead + "财报 HTTP " + status_text(status)));
    }
    const MarketError too_large = MarketError::source_unavailable(lead + "财报响应超过 4MB");
    if (auto length = response->content_length(); length && *length > FINANCIAL_MAX_BODY_BYTES) {
        co_return std::unexpected(too_large);
    }
    // Counted while reading: a reply without a declared length stops as soon as it passes the cap.
    std::string body;
    while (true) {
        auto chunk = co_await response->chunk();
        if (!chunk) {
            if (chunk.error().kind == net::HttpErrorKind::BodyTooLarge) co_return std::unexpected(too_large);
            co_return std::unexpected(MarketError::network_error(lead + "响应读取失败: " + chunk.error().message));
        }
        if (!*chunk) break;
        if (body.size() + (*chunk)->size() > FINANCIAL_MAX_BODY_BYTES) co_return std::unexpected(too_large);
        body += **chunk;
    }
    auto json = net::parse_json_body(body);
    if (!json) co_return std::unexpected(MarketError::source_schema_changed(lead + "JSON 解析失败: " + json.error()));
    co_return std::move(*json);
}

}  // namespace

asio::awaitable<std::expected<Json, MarketError>> send_financial_request(MarketState& state, std::string url,
                                                                         std::string label) {
    auto first = co_await attempt(state, url, label);
    if (first || !retried(first.error())) co_return first;
    asio::steady_timer pause(co_await asio::this_coro::executor, FINANCIAL_RETRY_DELAY);
    co_await pause.async_wait(asio::use_awaitable);
    co_return co_await attempt(state, url, label);
}

}  // namespace tw::market::financials
