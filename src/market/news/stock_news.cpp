/*
 * Checks a stock code and a date window, fetches one page of announcements and cuts it down to a
 * few items. fetch_stock_news drives everything: parse_news_date gives the two bounds,
 * get_news_json brings the parsed reply, and news_item_from_element converts or drops each row.
 * Bad input returns a failure text before a request is made, while an unusable row is skipped
 * without failing the call. Sorting has to come before duplicate removal and the final cut,
 * because both keep whatever stands first. No state is kept between calls.
 */
#include "market/news/stock_news.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "market/date_helpers.hpp"
#include "market/quote_helpers.hpp"
#include "market/request_url.hpp"
#include "net/senders.hpp"
#include "util/diag.hpp"
#include "util/text.hpp"

namespace tw::market {
namespace {

namespace asio = boost::asio;

const std::string kLead = "东财资讯";

// A JSON string member's text, or nothing.
const std::string* text_member(const Json& value, std::string_view key) {
    const Json* m = json_member(value, key);
    return m != nullptr && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// The keys are the names the caller sees: published_at goes out as publishedAt, still a number of
// epoch milliseconds.
void to_json(Json& j, const NewsItem& item) {
    j = Json::object();
    j["id"] = item.id;
    j["title"] = item.title;
    j["publishedAt"] = item.published_at;
    j["source"] = item.source;
    j["category"] = item.category;
}

std::expected<std::int64_t, std::string> parse_news_date(std::string_view text) {
    // The strict shape comes first, so "2024-1-5" (8 bytes) never reaches parse_date_loose. A
    // wrong length also keeps the loop from starting, which is what keeps text[i] in range.
    bool shape = text.size() == 10;
    for (std::size_t i = 0; shape && i < 10; ++i) {
        shape = (i == 4 || i == 7) ? text[i] == '-' : util::is_ascii_digit(text[i]);
    }
    // A text of the right shape that parse_date_loose cannot read falls through to the same
    // failure as a misshapen one.
    if (shape) {
        if (auto ms = parse_date_loose(text)) return *ms;
    }
    return std::unexpected("无效的资讯日期: " + std::string(text));
}

// Id, title and date are required, and a row lacking one of them is dropped; only the category may
// be missing. The string views point into element, and copies are made only for the item returned.
std::optional<NewsItem> news_item_from_element(const Json& element, std::int64_t start, std::int64_t end) {
    const std::string* art_code = text_member(element, "art_code");
    if (art_code == nullptr) return std::nullopt;
    std::string_view id = util::trim(*art_code);
    if (id.empty()) return std::nullopt;

    const std::string* title_source = text_member(element, "title_ch");
    // The second key is read only when title_ch is absent or not a string. A title_ch that is
    // blank after trimming is not replaced, and the row is dropped.
    if (title_source == nullptr) title_source = text_member(element, "title");
    const std::string_view title = title_source ? util::trim(*title_source) : std::string_view();
    if (title.empty()) return std::nullopt;

    const std::string* notice_date = text_member(element, "notice_date");
    if (notice_date == nullptr) return std::nullopt;
    const auto t = parse_date_loose(*notice_date);
    // end is the first millisecond of the last day, so adding 86,399,999 takes in that whole day.
    // With start equal to end the window is still one full day.
    if (!t || *t < start || *t > end + kNewsEndOfDayMs) return std::nullopt;

    std::string category;
    // Only the first column names the category. A missing, empty or oddly typed columns member
    // leaves the category empty and keeps the row.
    if (const Json* columns = json_member(element, "columns"); columns && columns->is_array() && !columns->empty()) {
        if (const std::string* name = text_member(columns->front(), "column_name")) category = util::trim(*name);
    }
    return NewsItem{std::string(id), std::string(title), *t, std::string(kNewsSource), std::move(category)};
}

void sort_news_by_distance(std::vector<NewsItem>& items, std::int64_t middle) {
    if (items.size() < 2) return;
    // Both branches subtract the smaller time from the larger, so the distance is not negative on
    // either side. With middle 100, items at 90 and 110 both get 10 and stay in reply order.
    auto distance = [middle](const NewsItem& n) {
        return n.published_at >= middle ? n.published_at - middle : middle - n.published_at;
    };
    std::stable_sort(items.begin(), items.end(),
                     [&](const NewsItem& a, const NewsItem& b) { return distance(a) < distance(b); });
}

void dedupe_news_items(std::vector<NewsItem>& items) {
    std::unordered_set<std::string> seen;
    // insert reports false for an id already in the set, which marks the later item for removal.
    // After the sort, the copy that survives is the one nearest the middle. The set is captured by
    // reference, so copies of the predicate share it.
    std::erase_if(items, [&](const NewsItem& n) { return !seen.insert(n.id).second; });
}

std::string news_failure_text(const net::FetchError& error) {
    return net::json_road_failure(kLead, kNewsTimeout, error);
}

asio::awaitable<std::expected<Json, std::string>> get_news_json(net::HttpClient client, std::string url,
                                                                std::string referer) {
    auto request = net::FetchRequest::get(std::move(url), std::move(referer), kNewsTimeout, kNewsMaxBodyBytes);
    request.only_success = false;
    auto json = co_await net::fetch_json(std::move(client), std::move(request));
    if (!json) co_return std::unexpected(news_failure_text(json.error()));
    co_return std::move(*json);
}

asio::awaitable<std::expected<std::vector<NewsItem>, std::string>> fetch_stock_news(net::HttpClient client,
                                                                                    std::string code,
                                                                                    std::string start_date,
                                                                                    std::string end_date,
                                                                                    const net::Endpoints& endpoints) {
    // Only the code is trimmed. The dates go to parse_news_date as given, so a date with a stray
    // space is refused.
    const std::string trimmed(util::trim(code));
    if (!util::is_digits_of_length(trimmed, 6)) co_return std::unexpected("无效的股票代码: " + trimmed);
    auto start = parse_news_date(start_date);
    if (!start) co_return std::unexpected(std::move(start.error()));
    auto end = parse_news_date(end_date);
    if (!end) co_return std::unexpected(std::move(end.error()));
    if (*end < *start) co_return std::unexpected(std::string("资讯结束日期不能早于开始日期"));
    // The range is the distance between the two midnights: 2024-01-01 to 2024-02-01 is 31 days and
    // passes, 2024-02-02 as the end does not.
    if (*end - *start > kNewsMaxRangeMs) co_return std::unexpected(std::string("资讯日期范围不能超过31天"));

    // Only page 1 is requested, so the later selection works on at most the kNewsPageSize rows
    // asked for, however many the window holds.
    auto url = build_request_url(endpoints.eastmoney_news, "/api/security/ann",
                                 {{"sr", "-1"},
                                  {"page_size", std::to_string(kNewsPageSize)},
                                  {"page_index", "1"},
                                  {"ann_type", "A"},
                                  {"client_source", "web"},
                                  {"stock_list", trimmed},
                                  {"begin_time", start_date},
                                  {"end_time", end_date}});
    if (!url) co_return std::unexpected("东财资讯地址无效: " + url.error());
    // The clock starts after validation, so elapsed_ms covers the request, the parsing and the
    // selection.
    const auto started = std::chrono::steady_clock::now();

    auto reply = co_await get_news_json(std::move(client), std::move(*url), endpoints.eastmoney_quote_site);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const Json& doc = *reply;

    const Json* list = json_member(doc, "data");
    // A missing data member and a missing list both end as nullptr and share one failure. An empty
    // array passes and gives an empty, successful result.
    list = list ? json_member(*list, "list") : nullptr;
    if (list == nullptr || !list->is_array()) co_return std::unexpected(std::string("东财资讯响应缺少公告列表"));

    std::vector<NewsItem> items;
    items.reserve(list->size());
    for (const Json& element : *list) {
        if (auto item = news_item_from_element(element, *start, *end)) items.push_back(std::move(*item));
    }
    // The middle lies halfway between the two midnights: 1 March to 3 March gives 2 March 00:00.
    sort_news_by_distance(items, *start + (*end - *start) / 2);
    dedupe_news_items(items);
    // The size check matters because resize would pad a shorter list with blank items.
    if (items.size() > kNewsMaxItems) items.resize(kNewsMaxItems);

    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    diag::event(diag::Level::Info, kNewsTarget, "historical stock news fetch completed",
                {{"source", "eastmoney"},
                 {"code", trimmed},
                 {"start_date", start_date},
                 {"end_date", end_date},
                 {"result_count", std::to_string(items.size())},
                 {"elapsed_ms", std::to_string(elapsed.count())}});
    co_return items;
}

}  // namespace tw::market
