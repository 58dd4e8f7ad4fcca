#pragma once
// Company announcements of one A-share code published inside a window of whole days (at most 31 days): one request
// to the Eastmoney announcement service, then at most six announcements nearest the middle of the window.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/endpoints.hpp"
#include "net/fetch.hpp"
#include "net/http_client.hpp"
#include "util/json.hpp"

namespace tw::market {

inline constexpr std::int64_t kNewsMaxRangeMs = 31LL * 86'400'000;
inline constexpr int kNewsPageSize = 50;
inline constexpr std::size_t kNewsMaxItems = 6;
inline constexpr std::chrono::milliseconds kNewsTimeout{1200};
inline constexpr std::size_t kNewsMaxBodyBytes = 2'097'152;
inline constexpr std::int64_t kNewsEndOfDayMs = 86'399'999;
inline constexpr std::string_view kNewsSource = "东方财富公告";
inline constexpr std::string_view kNewsTarget = "market::stock_news";

struct NewsItem {
    std::string id;
    std::string title;
    std::int64_t published_at = 0;  // epoch milliseconds
    std::string source;
    std::string category;

    bool operator==(const NewsItem&) const = default;
};

void to_json(Json& j, const NewsItem& item);

// Epoch milliseconds of 00:00 Beijing time on a YYYY-MM-DD date, or "无效的资讯日期: {}" with the text as given.
std::expected<std::int64_t, std::string> parse_news_date(std::string_view text);

// One element of the reply's list, or nothing when it is unusable or published outside [start, end of end day].
std::optional<NewsItem> news_item_from_element(const Json& element, std::int64_t start, std::int64_t end);

// Stable, ascending by the distance of publishedAt from middle.
void sort_news_by_distance(std::vector<NewsItem>& items, std::int64_t middle);

// Removes every item whose id an earlier item already has.
void dedupe_news_items(std::vector<NewsItem>& items);

// The failure text of a request: "东财资讯请求超过1200ms: ...", "东财资讯请求失败: ...", "东财资讯响应体过大", ...
std::string news_failure_text(const net::FetchError& error);

// One GET with the quote-site Referer under a 1,200 ms deadline; the body is counted while it is read and refused
// once it passes 2 MiB. The reply parsed as one JSON document, or the failure text.
boost::asio::awaitable<std::expected<Json, std::string>> get_news_json(net::HttpClient client, std::string url,
                                                                       std::string referer);

// The command: validation, one request under its 1,200 ms deadline, selection; the items or the failure text.
// The request goes to the announcement host of `endpoints` with the quote site as Referer.
boost::asio::awaitable<std::expected<std::vector<NewsItem>, std::string>> fetch_stock_news(
    net::HttpClient client, std::string code, std::string start_date, std::string end_date,
    const net::Endpoints& endpoints);

}  // namespace tw::market
