/*
 * Reduces loosely written code and market texts to six digits and a lower-case market, then joins
 * the two into the prefixed and suffixed forms that requests use.
 */
#include "market/financials/report_target.hpp"

#include "util/text.hpp"

namespace tw::market::financials {

std::expected<ReportTarget, MarketError> validate_a_share_code(std::string_view code_text,
                                                               std::string_view market_text) {
    const std::string market = util::ascii_lower(util::trim(market_text));
    std::string code = util::ascii_lower(util::trim(code_text));
    // One prefix at most is dropped, so "SH600000" becomes "600000" while "shsh600000" still fails
    // the digit check below.
    if (code.starts_with("sh") || code.starts_with("sz") || code.starts_with("bj")) code.erase(0, 2);
    if (!util::is_digits_of_length(code, 6)) {
        return std::unexpected(MarketError::source_unavailable("A 股代码必须是 6 位数字"));
    }
    if (market != "sh" && market != "sz" && market != "bj") {
        return std::unexpected(MarketError::source_unavailable("多期财报仅支持 sh/sz/bj A 股"));
    }
    std::string upper = market;
    // The letter offset holds only for a to z, which the market check above has ensured.
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    return ReportTarget{code, market, market + code, code + "." + upper};
}

}  // namespace tw::market::financials
