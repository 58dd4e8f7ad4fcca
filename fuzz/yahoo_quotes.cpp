// Yahoo chart reply read as the quote of one US symbol.
#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "market/quotes/yahoo_quotes.hpp"

TIDEWELL_FUZZ_TARGET(yahoo_quotes) {
    static const auto targets = tw::fuzz::sample_targets();
    const auto json = tw::fuzz::json_body(data, size);
    if (!json) return 0;
    (void)tw::market::quotes::parse_yahoo_quote(*json, "AAPL", targets.back());
    return 0;
}
