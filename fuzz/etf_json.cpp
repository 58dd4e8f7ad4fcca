// The Eastmoney fund JSON sources: the NAV history reply and the push quote of a fund.
#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "market/etf/eastmoney_etf_json.hpp"

TIDEWELL_FUZZ_TARGET(etf_json) {
    using namespace tw::market::etf;
    const auto json = tw::fuzz::json_body(data, size);
    if (!json) return 0;
    (void)parse_eastmoney_nav(*json, "https://fund.example/nav");
    (void)parse_eastmoney_etf_quote(*json, "510300", "https://push.example/quote");
    return 0;
}
