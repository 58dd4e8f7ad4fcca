// Parse times of the K-line replies: a 500-bar Eastmoney day reply, a 2,500-bar Yahoo ten-year chart and a
// 241-point intraday session (Eastmoney trends and Tencent minute). Prints the median per reply and per bar, for
// the bar parser alone (reply already read as JSON) and with the JSON reading included.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fakes/kline_fakes.hpp"
#include "market/identity.hpp"
#include "market/kline/kline_parsers.hpp"

using Clock = std::chrono::steady_clock;
using tw::Json;

namespace {

// Measures four replies made by the fakes: main builds each body, report parses it once to check
// the bar count, then has median_us time 301 rounds without and 301 with the JSON reading. The
// callback returns the number of bars, so each round has a result that is looked at; a count of 0
// prints a message, but its time still goes into the samples. The median needs only the middle
// element in place, hence nth_element and not a full sort; rounds must be at least 1.
double median_us(const std::function<std::size_t()>& once, int rounds) {
    std::vector<double> t;
    t.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        const std::size_t n = once();
        const auto t1 = Clock::now();
        if (n == 0) std::fputs("parse failed\n", stderr);
        t.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::nth_element(t.begin(), t.begin() + rounds / 2, t.end());
    return t[rounds / 2];
}

// bars is the expected count and also the divisor of the per-bar figures, so it must not be 0. A
// different real count is reported on stderr and the timing goes on.
void report(const char* what, std::size_t bars, const std::string& body,
            const std::function<tw::market::KlineResult(const Json&)>& parse) {
    const Json json = Json::parse(body);
    // This untimed parse comes first because value() throws on an error result, while the timed
    // callbacks below use -> with no check of their own.
    const std::size_t n = parse(json).value().size();
    if (n != bars) std::fprintf(stderr, "%s: %zu bars instead of %zu\n", what, n, bars);
    // An odd number gives a true median: index 150 has 150 samples on either side.
    const int rounds = 301;
    const double bars_only = median_us([&] { return parse(json)->size(); }, rounds);
    // The temporary Json dies before the callback returns, so this figure includes freeing the
    // document as well as reading it. The line above reuses one document and has neither cost.
    const double with_json = median_us([&] { return parse(Json::parse(body))->size(); }, rounds);
    std::printf("%-28s %5zu bars %8zu bytes | bars: %8.1f us (%.3f us/bar) | json+bars: %8.1f us (%.3f us/bar)\n", what,
                bars, body.size(), bars_only, bars_only / static_cast<double>(bars), with_json,
                with_json / static_cast<double>(bars));
}

}  // namespace

int main() {
    const auto sh = tw::market::resolve_a_share("600519", tw::market::Market::Sh).asset;
    const tw::market::AssetKey us{"us",         "AAPL", "stock",
                                  std::nullopt, "USD",  {"105.AAPL", {{"AAPL.OQ", "usAAPL.OQ"}}, "gb_aapl"}};

    const std::string day =
        tw::test::eastmoney_reply("1.600519", "klines", tw::test::eastmoney_rows(tw::test::fake_bars(500)));
    report("eastmoney day (500)", 500, day,
           [&](const Json& j) { return tw::market::parse_eastmoney_klines(j, "klines", sh, "1.600519"); });

    const std::string chart = tw::test::yahoo_chart_reply("AAPL", tw::test::fake_bars(2500, 1, 150.0));
    report("yahoo chart 10y (2500)", 2500, chart,
           [&](const Json& j) { return tw::market::parse_yahoo_klines(j, "AAPL", us); });

    // The trends reply goes through the same parser as the day reply, which is told by name which
    // array to read. Both intraday replies hold 241 points, so their per-bar figures can be
    // compared directly.
    const std::string trends = tw::test::eastmoney_reply("1.600519", "trends", tw::test::eastmoney_trend_rows());
    report("eastmoney trends (241)", 241, trends,
           [&](const Json& j) { return tw::market::parse_eastmoney_klines(j, "trends", sh, "1.600519"); });

    const std::string minute =
        tw::test::tencent_minute_reply("sh600519", "20240115", Json(tw::test::tencent_minute_rows()));
    report("tencent minute (241)", 241, minute,
           [&](const Json& j) { return tw::market::parse_tencent_intraday(j, "sh600519", sh); });
    return 0;
}
