#include "net/senders.hpp"

#include <utility>

#include "net/charset.hpp"
#include "net/deadline.hpp"
#include "net/endpoints.hpp"
#include "util/json_depth.hpp"
#include "util/text.hpp"

namespace tw::net {

namespace {

std::string ms(std::chrono::milliseconds d) { return std::to_string(d.count()); }

HttpRequest make_get(std::string url, std::string referer, std::chrono::milliseconds timeout) {
    auto req = HttpRequest::get(std::move(url));
    req.headers.emplace_back("Referer", std::move(referer));
    req.timeout = timeout;
    return req;
}

// Wording of one JSON road: "{label}{kind}请求失败: ..." and so on.
struct JsonRoad {
    std::string lead;    // label and kind word, e.g. "东财K线"
    bool timeout_text;   // a client timeout has its own wording
};

// The shared seven steps of the quote and K-line JSON senders.
asio::awaitable<std::expected<Json, std::string>> get_json(HttpClient client, std::string url, std::string referer,
                                                           JsonRoad road) {
    auto req = make_get(std::move(url), std::move(referer), kQuoteTimeout);
    req.max_body_bytes = kMaxJsonBodyBytes;  // the engine stops a longer body early; the outcome is the same
    auto res = co_await client.send(std::move(req));
    if (!res) {
        if (road.timeout_text && res.error().is_timeout())
            co_return std::unexpected(road.lead + "请求超过" + ms(kQuoteTimeout) + "ms: " + res.error().message);
        co_return std::unexpected(road.lead + "请求失败: " + res.error().message);
    }
    if (auto status = res->status_error()) co_return std::unexpected(road.lead + "请求失败: " + status->message);
    if (auto len = res->content_length(); len && *len > kMaxJsonBodyBytes)
        co_return std::unexpected(road.lead + "响应体过大");
    auto body = co_await res->body();
    if (!body) {
        if (body.error().kind == HttpErrorKind::BodyTooLarge) co_return std::unexpected(road.lead + "响应体过大");
        co_return std::unexpected(road.lead + "响应读取失败: " + body.error().message);
    }
    if (body->size() > kMaxJsonBodyBytes) co_return std::unexpected(road.lead + "响应体过大");
    auto json = parse_json_body(*body);
    if (!json) co_return std::unexpected(road.lead + "响应解析失败: " + json.error());
    co_return std::move(*json);
}

}  // namespace

std::expected<Json, std::string> parse_json_body(std::string_view body) {
    if (util::json_too_deep(body)) return std::unexpected(util::json_depth_reason());
    try {
        return Json::parse(body.begin(), body.end());
    } catch (const Json::exception& e) {
        return std::unexpected(util::sanitize_utf8(e.what()));
    }
}

asio::awaitable<std::expected<Json, std::string>> get_kline_json(HttpClient client, std::string url,
                                                                 std::string referer, std::string label) {
    return get_json(std::move(client), std::move(url), std::move(referer), JsonRoad{label + "K线", true});
}

asio::awaitable<std::expected<Json, std::string>> get_quote_json(HttpClient client, std::string url,
                                                                 std::string referer, std::string label) {
    return get_json(std::move(client), std::move(url), std::move(referer), JsonRoad{label + "行情", false});
}

asio::awaitable<std::expected<std::string, HttpError>> get_quote_text(HttpClient client, std::string url,
                                                                      std::string referer, std::string label) {
    (void)label;
    auto req = make_get(std::move(url), std::move(referer), kQuoteTimeout);
    req.max_body_bytes = kMaxTextQuoteBodyBytes;
    auto res = co_await client.send(std::move(req));
    if (!res) co_return std::unexpected(res.error());
    if (auto status = res->status_error()) co_return std::unexpected(*status);
    if (auto too_large = res->length_error(kMaxTextQuoteBodyBytes)) co_return std::unexpected(*too_large);
    auto body = co_await res->body();
    if (!body) co_return std::unexpected(body.error());
    std::optional<std::string_view> content_type = res->header("content-type");
    co_return decode_body(*body, content_type);
}

asio::awaitable<std::expected<Json, std::string>> get_datacenter_json(HttpClient client, std::string url,
                                                                      std::string subject) {
    const std::string lead = "东财" + subject;
    auto req = make_get(std::move(url), Endpoints::get().eastmoney_quote_site, kDatacenterTimeout);
    req.headers.emplace_back("Accept", "application/json");
    req.max_body_bytes = kMaxJsonBodyBytes;
    auto res = co_await client.send(std::move(req));
    if (!res) {
        if (res.error().is_timeout())
            co_return std::unexpected(lead + "请求超过" + ms(kDatacenterTimeout) + "ms: " + res.error().message);
        co_return std::unexpected(lead + "请求失败: " + res.error().message);
    }
    if (auto status = res->status_error()) co_return std::unexpected(lead + "请求失败: " + status->message);
    if (auto len = res->content_length(); len && *len > kMaxJsonBodyBytes) co_return std::unexpected(lead + "响应体过大");
    std::string buffer;
    while (true) {
        auto chunk = co_await res->chunk();
        if (!chunk) {
            if (chunk.error().kind == HttpErrorKind::BodyTooLarge) co_return std::unexpected(lead + "响应体过大");
            co_return std::unexpected(lead + "响应读取失败: " + chunk.error().message);
        }
        if (!*chunk) break;
        if (buffer.size() + (*chunk)->size() > kMaxJsonBodyBytes) co_return std::unexpected(lead + "响应体过大");
        buffer += **chunk;
    }
    auto json = parse_json_body(buffer);
    if (!json) co_return std::unexpected(lead + "响应解析失败: " + json.error());
    co_return std::move(*json);
}

asio::awaitable<std::expected<Json, std::string>> with_kline_timeout(HttpClient client, std::string url,
                                                                     std::string referer, std::string label) {
    auto r = co_await run_with_timeout(get_kline_json(std::move(client), std::move(url), std::move(referer), label),
                                       kQuoteTimeout);
    if (!r) co_return std::unexpected(label + "K线请求超过" + ms(kQuoteTimeout) + "ms");
    co_return std::move(*r);
}

asio::awaitable<std::expected<Json, std::string>> with_quote_timeout(HttpClient client, std::string url,
                                                                     std::string referer, std::string label) {
    auto r = co_await run_with_timeout(get_quote_json(std::move(client), std::move(url), std::move(referer), label),
                                       kQuoteTimeout);
    if (!r) co_return std::unexpected(label + "行情请求超过" + ms(kQuoteTimeout) + "ms");
    co_return std::move(*r);
}

asio::awaitable<std::expected<std::string, std::string>> with_text_quote_timeout(HttpClient client, std::string url,
                                                                                 std::string referer,
                                                                                 std::string label) {
    auto r = co_await run_with_timeout(get_quote_text(std::move(client), std::move(url), std::move(referer), label),
                                       kQuoteTimeout);
    if (!r) co_return std::unexpected(label + "行情请求超过" + ms(kQuoteTimeout) + "ms");
    if (!*r) {
        const HttpError& e = r->error();
        if (e.is_timeout()) co_return std::unexpected(label + "行情请求超过" + ms(kQuoteTimeout) + "ms: " + e.message);
        co_return std::unexpected(label + "行情请求失败: " + e.message);
    }
    co_return std::move(**r);
}

asio::awaitable<std::expected<Json, std::string>> with_datacenter_timeout(HttpClient client, std::string url,
                                                                          std::string subject) {
    auto r = co_await run_with_timeout(get_datacenter_json(std::move(client), std::move(url), subject),
                                       kDatacenterTimeout);
    if (!r) co_return std::unexpected("东财" + subject + "请求超过" + ms(kDatacenterTimeout) + "ms");
    co_return std::move(*r);
}

}  // namespace tw::net
