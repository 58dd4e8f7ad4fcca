/*
 * Sends one JSON request for the report sources and turns each failure into a MarketError.
 * send_financial_request runs the attempts; an attempt first waits for its turn at the gate, then
 * fetches and parses, and maps a fetch error through financial_failure. The retry decision is made
 * on that mapped error, so changing the mapping also changes what is tried again.
 */
#include "market/financials/financial_request.hpp"

#include "net/fetch.hpp"

namespace tw::market::financials {

namespace asio = boost::asio;

namespace {

// The root URL of a site: its base with the path "/".
std::string site_root(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Trailing slashes are cut first so that exactly one remains: "host", "host/" and "host//" all
    // give "host/", and an empty base gives "/".
    return base + "/";
}

std::string referer_for(std::string_view label, const net::Endpoints& endpoints) {
    return site_root(label == SINA_LABEL ? endpoints.sina_finance_site : endpoints.eastmoney_data_site);
}

// A reply that is not valid JSON ends the request at once; timeouts, HTTP errors, status 429 and a
// closed gate all lead to another attempt while one is left.
bool retried(const MarketError& error) { return error.kind() != MarketError::Kind::SourceSchemaChanged; }

asio::awaitable<std::expected<Json, MarketError>> attempt(MarketState& state, const std::string& url,
                                                          std::string_view label, const net::Endpoints& endpoints) {
    // The permit lives until this attempt returns: across the exchange, the body and the parse.
    auto permit = co_await low_frequency_gate(state, FINANCIAL_REQUEST_SPACING);
    // Without a permit nothing is sent.
    if (!permit) co_return std::unexpected(MarketError::source_unavailable("财报请求队列已关闭"));
    auto json = co_await net::fetch_json(
        state.quote_client, net::FetchRequest::get(url, referer_for(label, endpoints), FINANCIAL_REQUEST_TIMEOUT,
                                                   FINANCIAL_MAX_BODY_BYTES));
    if (!json) co_return std::unexpected(financial_failure(label, json.error()));
    co_return std::move(*json);
}

}  // namespace

// The label leads the message so that a warning shows which source failed; the 429 case is the
// exception and carries no label. The 3 seconds and 4MB in the texts restate
// FINANCIAL_REQUEST_TIMEOUT and FINANCIAL_MAX_BODY_BYTES and must be changed along with them.
MarketError financial_failure(std::string_view label, const net::FetchError& error) {
    const std::string lead(label);
    using K = net::FetchErrorKind;
    // Request and Cancelled leave the switch for the general network error at the end.
    switch (error.kind) {
        case K::Timeout:
            return MarketError::source_timeout(lead + "财报请求超过 3 秒");
        case K::Request:
        case K::Cancelled:
            break;
        case K::Status:
            if (error.status == 429) return MarketError::source_rate_limited();
            return MarketError::source_unavailable(lead + "财报 HTTP " + net::status_text(error.status));
        case K::TooLarge:
            return MarketError::source_unavailable(lead + "财报响应超过 4MB");
        case K::ReadTimeout:
        case K::Read:
        case K::ReadCancelled:
            return MarketError::network_error(lead + "响应读取失败: " + error.detail);
        case K::Parse:
            return MarketError::source_schema_changed(lead + "JSON 解析失败: " + error.detail);
    }
    return MarketError::network_error(lead + "财报请求失败: " + error.detail);
}

asio::awaitable<std::expected<Json, MarketError>> send_financial_request(MarketState& state, std::string url,
                                                                         std::string label,
                                                                         const net::Endpoints& endpoints) {
    // The lambda refers to this coroutine's own url and label, so the retries must be awaited
    // here, which keeps the frame alive until the last attempt ends. Each attempt takes a new
    // permit, so a retry waits at the gate again.
    co_return co_await net::with_retries(
        net::Retries{FINANCIAL_REQUEST_ATTEMPTS, FINANCIAL_RETRY_DELAY},
        [&](int) { return attempt(state, url, label, endpoints); },
        [](const std::expected<Json, MarketError>& r) { return !r && retried(r.error()); });
}

}  // namespace tw::market::financials
