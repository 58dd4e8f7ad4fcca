// Sina text quotes: a GBK body of "var hq_str_id=\"...,...\";" statements.
#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "market/quotes/sina_quotes.hpp"
#include "net/charset.hpp"

TIDEWELL_FUZZ_TARGET(sina_quotes) {
    static const auto targets = tw::fuzz::sample_targets();
    const std::string text = tw::net::decode_body(tw::fuzz::as_text(data, size), "text/html; charset=GBK");
    (void)tw::market::quotes::parse_sina_quotes(text, targets);
    return 0;
}
