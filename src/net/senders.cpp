/*
 * Sends GET requests for market data and gives back either parsed JSON or decoded text, with each
 * failure turned into one text for display. The three JSON senders build a request and hand it to
 * get_json, which awaits fetch_json and words its error through json_road_failure. The text sender
 * awaits fetch_body itself, words errors with text_quote_failure and decodes the body by its
 * content type. The senders keep no state between calls.
 */
#include "net/senders.hpp"

#include <utility>

#include "net/charset.hpp"

namespace tw::net {

namespace {

std::string ms(std::chrono::milliseconds d) { return std::to_string(d.count()); }

asio::awaitable<std::expected<Json, std::string>> get_json(HttpClient client, FetchRequest request, std::string lead,
                                                           std::optional<std::chrono::milliseconds> timeout_worded) {
    // Set here rather than in the callers, so the JSON senders cannot differ in it.
    request.only_success = false;
    auto json = co_await fetch_json(std::move(client), std::move(request));
    if (!json) co_return std::unexpected(json_road_failure(lead, timeout_worded, json.error()));
    co_return std::move(*json);
}

}  // namespace

// Cases that break out of the switch share the general 请求失败 text at the end. With lead "东财K线" and
// 1200 ms, a Timeout gives "东财K线请求超过1200ms: " plus the detail; with no timeout_worded the same
// error gives "东财K线请求失败: " plus the detail.
std::string json_road_failure(std::string_view lead, std::optional<std::chrono::milliseconds> timeout_worded,
                              const FetchError& error) {
    const std::string l(lead);
    switch (error.kind) {
        case FetchErrorKind::Timeout:
            if (timeout_worded) return l + "请求超过" + ms(*timeout_worded) + "ms: " + error.detail;
            break;
        case FetchErrorKind::Request:
        case FetchErrorKind::Cancelled:
        case FetchErrorKind::Status:
            break;
        case FetchErrorKind::TooLarge:
            return l + "响应体过大";
        case FetchErrorKind::ReadTimeout:
        case FetchErrorKind::Read:
        case FetchErrorKind::ReadCancelled:
            return l + "响应读取失败: " + error.detail;
        case FetchErrorKind::Parse:
            return l + "响应解析失败: " + error.detail;
    }
    return l + "请求失败: " + error.detail;
}

std::string text_quote_failure(std::string_view label, const FetchError& error) {
    const std::string l(label);
    // Unlike the JSON wording, a timeout while reading the body counts as the same deadline here,
    // so both kinds name the limit.
    if (error.kind == FetchErrorKind::Timeout || error.kind == FetchErrorKind::ReadTimeout)
        return l + "行情请求超过" + ms(kQuoteTimeout) + "ms: " + error.detail;
    return l + "行情请求失败: " + error.detail;
}

asio::awaitable<std::expected<Json, std::string>> with_kline_timeout(HttpClient client, std::string url,
                                                                     std::string referer, std::string label) {
    // This function is no coroutine: it returns the awaitable of get_json, which starts only when
    // awaited. The arguments therefore go in by value, since this call's own parameters are gone
    // by then.
    return get_json(std::move(client),
                    FetchRequest::get(std::move(url), std::move(referer), kQuoteTimeout, kMaxJsonBodyBytes),
                    label + "K线", kQuoteTimeout);
}

asio::awaitable<std::expected<Json, std::string>> with_quote_timeout(HttpClient client, std::string url,
                                                                     std::string referer, std::string label) {
    // The empty timeout leaves a passed deadline with the general failure text, although the same
    // 1200 ms limit applies.
    return get_json(std::move(client),
                    FetchRequest::get(std::move(url), std::move(referer), kQuoteTimeout, kMaxJsonBodyBytes),
                    label + "行情", std::nullopt);
}

asio::awaitable<std::expected<std::string, std::string>> with_text_quote_timeout(HttpClient client, std::string url,
                                                                                 std::string referer,
                                                                                 std::string label) {
    auto request = FetchRequest::get(std::move(url), std::move(referer), kQuoteTimeout, kMaxTextQuoteBodyBytes);
    request.only_success = false;
    auto reply = co_await fetch_body(std::move(client), std::move(request));
    if (!reply) co_return std::unexpected(text_quote_failure(label, reply.error()));
    // The view points into reply, which stays alive in the coroutine frame until decode_body has
    // returned. It stays empty when the reply named no content type.
    std::optional<std::string_view> content_type;
    if (reply->content_type) content_type = *reply->content_type;
    co_return decode_body(reply->body, content_type);
}

asio::awaitable<std::expected<Json, std::string>> with_datacenter_timeout(HttpClient client, std::string url,
                                                                          std::string subject,
                                                                          const Endpoints& endpoints) {
    // The endpoints reference is read here, before the awaitable is returned, not when the request
    // later runs.
    auto request =
        FetchRequest::get(std::move(url), endpoints.eastmoney_quote_site, kDatacenterTimeout, kMaxJsonBodyBytes);
    request.headers.emplace_back("Accept", "application/json");
    return get_json(std::move(client), std::move(request), "东财" + subject, kDatacenterTimeout);
}

}  // namespace tw::net
