#pragma once
// The request road shared by the quote, K-line and datacenter sources: one GET with a Referer and a per-request
// timeout, a status check, a body cap for JSON, decoding and parsing, and an outer deadline around it all. Every
// failure is a text led by the caller's source label (or 东财 and the subject word for the datacenter).
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

#include "net/http_client.hpp"
#include "util/json.hpp"

namespace tw::net {

inline constexpr std::size_t kMaxJsonBodyBytes = 2'097'152;
// The Tencent and Sina text quotes: a reply of 500 targets is under 400 kB.
inline constexpr std::size_t kMaxTextQuoteBodyBytes = 1'048'576;
inline constexpr std::chrono::milliseconds kQuoteTimeout{1200};
inline constexpr std::chrono::milliseconds kDatacenterTimeout{3000};

asio::awaitable<std::expected<Json, std::string>> get_kline_json(HttpClient client, std::string url,
                                                                 std::string referer, std::string label);
asio::awaitable<std::expected<Json, std::string>> with_kline_timeout(HttpClient client, std::string url,
                                                                     std::string referer, std::string label);

asio::awaitable<std::expected<Json, std::string>> get_quote_json(HttpClient client, std::string url,
                                                                 std::string referer, std::string label);
asio::awaitable<std::expected<Json, std::string>> with_quote_timeout(HttpClient client, std::string url,
                                                                     std::string referer, std::string label);

// The decoded body; failures are the HTTP client's own (a 4xx/5xx reply is a Status error, a body above
// kMaxTextQuoteBodyBytes a BodyTooLarge error).
asio::awaitable<std::expected<std::string, HttpError>> get_quote_text(HttpClient client, std::string url,
                                                                      std::string referer, std::string label);
asio::awaitable<std::expected<std::string, std::string>> with_text_quote_timeout(HttpClient client, std::string url,
                                                                                 std::string referer,
                                                                                 std::string label);

asio::awaitable<std::expected<Json, std::string>> get_datacenter_json(HttpClient client, std::string url,
                                                                      std::string subject);
asio::awaitable<std::expected<Json, std::string>> with_datacenter_timeout(HttpClient client, std::string url,
                                                                          std::string subject);

// Parses a whole body as one JSON value; the error is the parser's text made valid UTF-8.
std::expected<Json, std::string> parse_json_body(std::string_view body);

}  // namespace tw::net
