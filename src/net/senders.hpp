#pragma once
// The request roads of the quote, K-line and datacenter sources on the one request path: a GET with a Referer under
// the request's deadline, a body cap for JSON, decoding and parsing. Every failure is a text led by the caller's
// source label (or 东财 and the subject word for the datacenter).
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/endpoints.hpp"
#include "net/fetch.hpp"
#include "net/http_client.hpp"
#include "util/json.hpp"

namespace tw::net {

inline constexpr std::size_t kMaxJsonBodyBytes = 2'097'152;
// The Tencent and Sina text quotes: a reply of 500 targets is under 400 kB.
inline constexpr std::size_t kMaxTextQuoteBodyBytes = 1'048'576;
inline constexpr std::chrono::milliseconds kQuoteTimeout{1200};
inline constexpr std::chrono::milliseconds kDatacenterTimeout{3000};

asio::awaitable<std::expected<Json, std::string>> with_kline_timeout(HttpClient client, std::string url,
                                                                     std::string referer, std::string label);
asio::awaitable<std::expected<Json, std::string>> with_quote_timeout(HttpClient client, std::string url,
                                                                     std::string referer, std::string label);
// The body decoded by its charset.
asio::awaitable<std::expected<std::string, std::string>> with_text_quote_timeout(HttpClient client, std::string url,
                                                                                 std::string referer,
                                                                                 std::string label);
// With the quote-site Referer of `endpoints` and Accept: application/json.
asio::awaitable<std::expected<Json, std::string>> with_datacenter_timeout(HttpClient client, std::string url,
                                                                          std::string subject,
                                                                          const Endpoints& endpoints);

// The failure text of a JSON road led by `lead` ("东财K线", "东财资讯"): "{lead}请求失败: ...", "{lead}响应体过大",
// "{lead}响应读取失败: ...", "{lead}响应解析失败: ...". With `timeout_worded`, a deadline that passed before the reply
// reads "{lead}请求超过{ms}ms: ...".
std::string json_road_failure(std::string_view lead, std::optional<std::chrono::milliseconds> timeout_worded,
                              const FetchError& error);

// The failure text of the text quote road: "{label}行情请求超过1200ms: ..." for a deadline in any phase, else
// "{label}行情请求失败: ..." with the client's text.
std::string text_quote_failure(std::string_view label, const FetchError& error);

}  // namespace tw::net
