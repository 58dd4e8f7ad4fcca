// K-line replies: Eastmoney klines and trends, Tencent minute and fqkline, Yahoo chart, for a few securities.
#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "market/kline/kline_parsers.hpp"

namespace {

// Runs one reply through the parsers of several providers, pairing each with securities of
// different markets, and passes every result to a single order check. A refused reply is
// acceptable; returned bars must have strictly rising times.
void check_bars(const tw::market::KlineResult& bars) {
    if (!bars) return;
    // Starting at 1 lets empty and single-bar results pass without size arithmetic. Two bars with
    // equal ts fail, as the comparison is strict.
    for (std::size_t i = 1; i < bars->size(); ++i)
        tw::fuzz::require((*bars)[i - 1].ts < (*bars)[i].ts, "bars in time order without repeats");
}

}  // namespace

TIDEWELL_FUZZ_TARGET(kline) {
    using namespace tw::market;
    static const auto targets = tw::fuzz::sample_targets();
    const auto json = tw::fuzz::json_body(data, size);
    if (!json) return 0;
    // These indexes follow the order in sample_targets(): 0 is sh 600519, 4 is hk 00700 and 5 is
    // us AAPL. Reordering that list would pair parsers with the wrong market.
    const AssetKey& sh = targets[0].asset;
    const AssetKey& hk = targets[4].asset;
    const AssetKey& us = targets[5].asset;
    for (std::string_view key : {"klines", "trends"}) {
        check_bars(parse_eastmoney_klines(*json, key, sh, "1.600519"));
        check_bars(parse_eastmoney_klines(*json, key, hk, "116.00700"));
        check_bars(parse_eastmoney_klines(*json, key, us, "105.AAPL"));
    }
    check_bars(parse_tencent_intraday(*json, "sh600519", sh));
    check_bars(parse_tencent_intraday(*json, "hk00700", hk));
    for (KlinePeriod period : {KlinePeriod::Day, KlinePeriod::Week, KlinePeriod::Month}) {
        check_bars(parse_tencent_klines(*json, "sh600519", period, sh));
        check_bars(parse_tencent_klines(*json, "usAAPL.OQ", period, us));
    }
    check_bars(parse_yahoo_klines(*json, "AAPL", us));
    return 0;
}
