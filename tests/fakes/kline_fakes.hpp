#pragma once
// Loopback fakes of the three K-line sources (Eastmoney historical quotes, Tencent app-stock, Yahoo chart) and
// builders of their reply bodies in the sources' own shapes.
//
// By default each fake answers every well-formed request with synthetic bars for the id it was asked about:
// Eastmoney with EASTMONEY_BARS bars (or a 241-point session), Tencent with TENCENT_BARS, Yahoo with YAHOO_BARS, so
// a test can tell from the count which source answered. Routes can be replaced per test.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_http_server.hpp"
#include "net/endpoints.hpp"
#include "util/json.hpp"

namespace tw::test {

inline constexpr std::size_t EASTMONEY_BARS = 120;
inline constexpr std::size_t TENCENT_BARS = 110;
inline constexpr std::size_t YAHOO_BARS = 100;
inline constexpr std::size_t SESSION_POINTS = 241;  // 09:30 to 11:30 and 13:01 to 15:00
inline constexpr std::string_view SESSION_DATE = "2024-01-15";

inline constexpr std::string_view EASTMONEY_KLINE_PATH = "/api/qt/stock/kline/get";
inline constexpr std::string_view EASTMONEY_TRENDS_PATH = "/api/qt/stock/trends2/get";
inline constexpr std::string_view TENCENT_FQKLINE_PATH = "/appstock/app/fqkline/get";
inline constexpr std::string_view TENCENT_MINUTE_PATH = "/appstock/app/minute/query";
inline constexpr std::string_view YAHOO_CHART_PATH = "/v8/finance/chart/";

// One well-formed bar of a synthetic series.
struct FakeBar {
    std::string date;  // YYYY-MM-DD
    double open, close, high, low, volume, amount;
};

// n bars from 2015-01-05, step_days apart, prices around base and rising gently; OHLC always consistent.
std::vector<FakeBar> fake_bars(std::size_t n, int step_days = 1, double base = 10.0);
// YYYY-MM-DD of a day count since 1970-01-01.
std::string civil_date(long long days);
// Epoch seconds of 13:30 UTC of a YYYY-MM-DD date (a US session open, as Yahoo stamps its day bars).
long long us_open_seconds(std::string_view date);

// The clock times of a 241-point A-share session: "0930" ... "1130", "1301" ... "1500".
std::vector<std::string> session_clock_times();

// Eastmoney: "date,open,close,high,low,volume,amount,amplitude" rows and the reply around them. data.market and
// data.code come from the secid ("116.00700" -> 116 and "00700"); key is "klines" or "trends".
std::string eastmoney_row(const FakeBar& bar);
std::vector<std::string> eastmoney_rows(const std::vector<FakeBar>& bars);
// 241 trends rows "2024-01-15 09:30,..." of one session.
std::vector<std::string> eastmoney_trend_rows(double base = 10.0);
std::string eastmoney_reply(std::string_view secid, std::string_view key, const std::vector<std::string>& rows);
std::string eastmoney_reply(std::string_view secid, std::string_view key, const Json& rows);

// Tencent minute: {"code":0,"data":{id:{"data":{"data":[rows],"date":"20240115"}}}}; rows "0930 price cumvol cumamt".
std::vector<std::string> tencent_minute_rows(double base = 20.0);
std::string tencent_minute_reply(std::string_view id, std::string_view date, const Json& rows);
// Tencent fqkline: {"code":0,"data":{id:{key:[rows]}}}; rows [date, open, close, high, low, volume(, amount)] as texts.
Json tencent_rows(const std::vector<FakeBar>& bars, bool with_amount);
std::string tencent_kline_reply(std::string_view id, std::string_view key, const Json& rows);

// Yahoo chart reply of the bars (timestamps at the US open), or with the arrays given as they are.
std::string yahoo_chart_reply(std::string_view symbol, const std::vector<FakeBar>& bars);
std::string yahoo_chart_reply(std::string_view symbol, const Json& timestamps, const Json& quote);

// The value of key in a raw query string, percent-decoded ("" when absent).
std::string query_value(std::string_view query, std::string_view key);

class KlineFakes {
public:
    KlineFakes();  // installs the default handlers on all three fakes

    FakeHttpServer eastmoney;
    FakeHttpServer tencent;
    FakeHttpServer yahoo;

    // Default endpoints with the three K-line hosts pointed at the fakes.
    net::Endpoints endpoints() const;
    // The same as environment assignments for tidewell-invoke: "TIDEWELL_ENDPOINT_EASTMONEY_PUSH_HIS=... ...".
    std::string env() const;

    // Every K-line path of one source answers with this reply.
    void eastmoney_all(Reply reply);
    void tencent_all(Reply reply);
    void yahoo_symbol(std::string_view symbol, Reply reply);

    std::size_t total_requests() const;
};

}  // namespace tw::test
