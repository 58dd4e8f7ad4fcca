// How each family words a failure of the one request path: one table over the JSON and text roads, the
// announcements, the ETF, financial-report and search requests.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "market/etf/etf_sender.hpp"
#include "market/financials/financial_request.hpp"
#include "market/news/stock_news.hpp"
#include "market/search/security_search.hpp"
#include "net/fetch.hpp"
#include "net/senders.hpp"

namespace {

using namespace std::chrono_literals;
using tw::market::MarketError;
using tw::net::FetchError;
using K = tw::net::FetchErrorKind;

// The strings below are built from this one during start-up, in order of definition, so it has to
// stay above them.
const std::string kUrl = "https://h.example/x";
const std::string kSent = "error sending request for url (" + kUrl + "): Connection refused";
const std::string kTimedOut = "error sending request for url (" + kUrl + "): operation timed out (after 1200 ms)";
// Errors while reading the body carry no address, unlike those raised before the reply.
const std::string kReadTimedOut = "error reading a body from connection: operation timed out (after 1200 ms)";
const std::string kBroken = "error reading a body from connection: transfer closed";
const std::string kTooLarge = "response body exceeds 2097152 bytes for url (" + kUrl + ")";
const std::string kNotFound = "HTTP status client error (404 Not Found) for url (" + kUrl + ")";

// Feeds one FetchError of each kind through four wordings. The JSON roads separate request, body,
// size and parse failures. The text quote road separates timeouts from everything else and repeats
// the message for the rest.
TEST(FetchFailureText, TextRoads) {
    struct Case {
        const char* name;
        // Kind, HTTP status and message. The status is 0 where no status belongs to the failure.
        FetchError error;
        std::string kline;  // the K-line road: a timeout before the reply is worded as one
        std::string quote;  // the JSON quote road: a timeout is a plain failure
        std::string text;   // the text quote road: a timeout in any phase is worded as one
        // Follows the same pattern as the K-line column, with its own label.
        std::string news;
    };
    // When the body is too large, the JSON and news wordings drop the message and so the byte
    // limit, while the text quote wording keeps it.
    const std::vector<Case> cases = {
        {"refused",
         {K::Request, 0, kSent},
         "东财K线请求失败: " + kSent,
         "东财行情请求失败: " + kSent,
         "腾讯行情请求失败: " + kSent,
         "东财资讯请求失败: " + kSent},
        {"no reply in time",
         {K::Timeout, 0, kTimedOut},
         "东财K线请求超过1200ms: " + kTimedOut,
         "东财行情请求失败: " + kTimedOut,
         "腾讯行情请求超过1200ms: " + kTimedOut,
         "东财资讯请求超过1200ms: " + kTimedOut},
        {"body stalled",
         {K::ReadTimeout, 0, kReadTimedOut},
         "东财K线响应读取失败: " + kReadTimedOut,
         "东财行情响应读取失败: " + kReadTimedOut,
         "腾讯行情请求超过1200ms: " + kReadTimedOut,
         "东财资讯响应读取失败: " + kReadTimedOut},
        {"body broke off",
         {K::Read, 0, kBroken},
         "东财K线响应读取失败: " + kBroken,
         "东财行情响应读取失败: " + kBroken,
         "腾讯行情请求失败: " + kBroken,
         "东财资讯响应读取失败: " + kBroken},
        {"status",
         {K::Status, 404, kNotFound},
         "东财K线请求失败: " + kNotFound,
         "东财行情请求失败: " + kNotFound,
         "腾讯行情请求失败: " + kNotFound,
         "东财资讯请求失败: " + kNotFound},
        {"too large",
         {K::TooLarge, 0, kTooLarge},
         "东财K线响应体过大",
         "东财行情响应体过大",
         "腾讯行情请求失败: " + kTooLarge,
         "东财资讯响应体过大"},
        {"not json",
         {K::Parse, 200, "syntax error"},
         "东财K线响应解析失败: syntax error",
         "东财行情响应解析失败: syntax error",
         "腾讯行情请求失败: syntax error",
         "东财资讯响应解析失败: syntax error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected texts say 1200ms, so changing kQuoteTimeout means changing this table as
        // well.
        EXPECT_EQ(tw::net::json_road_failure("东财K线", tw::net::kQuoteTimeout, c.error), c.kline);
        // Without a deadline there is no number to print, so a timeout reads like a refused
        // request.
        EXPECT_EQ(tw::net::json_road_failure("东财行情", std::nullopt, c.error), c.quote);
        EXPECT_EQ(tw::net::text_quote_failure("腾讯", c.error), c.text);
        EXPECT_EQ(tw::market::news_failure_text(c.error), c.news);
    }
    // The datacenter road words its own 3 s deadline.
    EXPECT_EQ(tw::net::json_road_failure("东财龙虎榜", tw::net::kDatacenterTimeout, {K::Timeout, 0, "t"}),
              "东财龙虎榜请求超过3000ms: t");
}

// The same failure maps to different error kinds by family. A stalled body is a network error for
// the ETF and financial requests, but a changed schema for search, so callers that branch on the
// kind depend on these columns.
TEST(FetchFailureText, MarketErrorFamilies) {
    struct Case {
        const char* name;
        FetchError error;
        MarketError etf;
        MarketError financials;
        // Search texts start with "eastmoney", except for a refused request, which passes the
        // message through alone.
        MarketError search;
    };
    // Status 429 becomes the rate-limited kind for ETF and financials, while search reports it as
    // unavailable like other statuses. The 302 row has an empty message, which shows that the
    // reason phrase is derived from the code.
    const std::vector<Case> cases = {
        {"refused",
         {K::Request, 0, kSent},
         MarketError::network_error("东财ETF净值请求失败: " + kSent),
         MarketError::network_error("新浪财报请求失败: " + kSent),
         MarketError::network_error(kSent)},
        {"no reply in time",
         {K::Timeout, 0, kTimedOut},
         MarketError::source_timeout("东财ETF净值请求超过4秒"),
         MarketError::source_timeout("新浪财报请求超过 3 秒"),
         MarketError::source_timeout("eastmoney: " + kTimedOut)},
        {"body stalled",
         {K::ReadTimeout, 0, kReadTimedOut},
         MarketError::network_error("东财ETF净值响应读取失败: " + kReadTimedOut),
         MarketError::network_error("新浪响应读取失败: " + kReadTimedOut),
         MarketError::source_schema_changed("eastmoney: " + kReadTimedOut)},
        {"body broke off",
         {K::Read, 0, kBroken},
         MarketError::network_error("东财ETF净值响应读取失败: " + kBroken),
         MarketError::network_error("新浪响应读取失败: " + kBroken),
         MarketError::source_schema_changed("eastmoney: " + kBroken)},
        {"rate limited",
         {K::Status, 429, "HTTP status client error (429 Too Many Requests) for url (x)"},
         MarketError::source_rate_limited(),
         MarketError::source_rate_limited(),
         MarketError::source_unavailable("eastmoney status=429 Too Many Requests")},
        {"not found",
         {K::Status, 404, kNotFound},
         MarketError::source_unavailable("东财ETF净值 HTTP 404 Not Found"),
         MarketError::source_unavailable("新浪财报 HTTP 404 Not Found"),
         MarketError::source_unavailable("eastmoney status=404 Not Found")},
        {"redirect not followed",
         {K::Status, 302, ""},
         MarketError::source_unavailable("东财ETF净值 HTTP 302 Found"),
         MarketError::source_unavailable("新浪财报 HTTP 302 Found"),
         MarketError::source_unavailable("eastmoney status=302 Found")},
        {"unknown status",
         {K::Status, 599, "HTTP status server error (599) for url (x)"},
         MarketError::source_unavailable("东财ETF净值 HTTP 599 <unknown status code>"),
         MarketError::source_unavailable("新浪财报 HTTP 599 <unknown status code>"),
         MarketError::source_unavailable("eastmoney status=599")},
        {"too large",
         {K::TooLarge, 0, kTooLarge},
         MarketError::source_unavailable("东财ETF净值响应超过1000字节"),
         MarketError::source_unavailable("新浪财报响应超过 4MB"),
         MarketError::source_schema_changed("eastmoney: " + kTooLarge)},
        {"not json",
         {K::Parse, 200, "syntax error"},
         MarketError::source_schema_changed("东财ETF净值 JSON解析失败: syntax error"),
         MarketError::source_schema_changed("新浪JSON 解析失败: syntax error"),
         MarketError::source_schema_changed("eastmoney: error decoding response body: syntax error")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 1000 is the byte limit, and it shows up in the too-large text alone. The four
        // seconds in the timeout text are not passed in.
        EXPECT_EQ(tw::market::etf::etf_failure("东财ETF净值", 1000, c.error), c.etf);
        // The short label is given, and the function itself adds 财报 for request, status and size
        // failures but not for body and parse failures.
        EXPECT_EQ(tw::market::financials::financial_failure("新浪", c.error), c.financials);
        EXPECT_EQ(tw::market::search_failure(c.error), c.search);
    }
}

TEST(FetchFailureText, StatusText) {
    EXPECT_EQ(tw::net::status_text(503), "503 Service Unavailable");
    EXPECT_EQ(tw::net::status_text(299), "299 <unknown status code>");
    // The second argument replaces the placeholder for unknown codes. When it is empty the
    // separating space goes too, giving "299" without a trailing blank.
    EXPECT_EQ(tw::net::status_text(299, ""), "299");
}

// Attempts, the pause between them, and the rule that decides another attempt.
TEST(WithRetries, StopsOnSuccessOrWhenAttemptsRunOut) {
    struct Case {
        const char* name;
        // Counts all tries, including the first: 2 means one retry at most.
        int attempts;
        std::vector<int> outcomes;  // the value each attempt gives; 0 is a failure
        int want_calls;
        int want_value;
    };
    // The spare outcomes are traps. In "both fail" a third attempt would return 9, and in "one
    // attempt only" a second would return 8, so one call too many changes the value as well as the
    // count.
    const std::vector<Case> cases = {
        {"first succeeds", 2, {7, 8}, 1, 7},
        {"second succeeds", 2, {0, 8}, 2, 8},
        {"both fail", 2, {0, 0, 9}, 2, 0},
        {"one attempt only", 1, {0, 8}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new context for each case, because one whose run() has finished stays stopped until it
        // is restarted.
        boost::asio::io_context io;
        std::vector<int> numbers;
        std::vector<std::chrono::steady_clock::time_point> starts;
        // The lambda captures by reference and is a coroutine. That works because it and the
        // vectors live to the end of the loop body, after io.run() has finished the coroutine.
        auto attempt = [&](int n) -> boost::asio::awaitable<int> {
            numbers.push_back(n);
            starts.push_back(std::chrono::steady_clock::now());
            // Attempts are numbered from 1, hence the shift to a zero-based index.
            co_return c.outcomes[static_cast<std::size_t>(n - 1)];
        };
        // Nothing runs yet; the coroutine starts inside io.run(). The last argument to
        // with_retries decides on another attempt: true, here for 0, means try again.
        auto fut = boost::asio::co_spawn(
            io, tw::net::with_retries(tw::net::Retries{c.attempts, 30ms}, attempt, [](int v) { return v == 0; }),
            boost::asio::use_future);
        // Must come before fut.get(). No other thread drives the context, so waiting on the future
        // first would block forever.
        io.run();
        // When the attempts run out, the last value is returned as it is: "both fail" gives 0, not
        // an exception.
        EXPECT_EQ(fut.get(), c.want_value);
        ASSERT_EQ(numbers.size(), static_cast<std::size_t>(c.want_calls));
        for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i) + 1);
        // The pause can be measured only between two starts. Just a lower bound is checked, since
        // a busy machine may wake late.
        if (starts.size() == 2) {
            EXPECT_GE(starts[1] - starts[0], 30ms);
        }
    }
}

}  // namespace
