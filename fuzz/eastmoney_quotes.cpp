// Eastmoney list quotes: the JSON reply of a batch of secids.
#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "market/quotes/eastmoney_quotes.hpp"

TIDEWELL_FUZZ_TARGET(eastmoney_quotes) {
    static const auto targets = tw::fuzz::sample_targets();
    const auto json = tw::fuzz::json_body(data, size);
    if (!json) return 0;
    (void)tw::market::quotes::parse_eastmoney_quotes(*json, targets);
    return 0;
}
