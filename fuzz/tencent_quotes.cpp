// Tencent text quotes: a GBK body of "v_id=\"...~...\";" statements.
#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "market/quotes/tencent_quotes.hpp"
#include "net/charset.hpp"

TIDEWELL_FUZZ_TARGET(tencent_quotes) {
    static const auto targets = tw::fuzz::sample_targets();
    const std::string text = tw::net::decode_body(tw::fuzz::as_text(data, size), "text/html; charset=GBK");
    (void)tw::market::quotes::parse_tencent_quotes(text, targets);
    return 0;
}
