/*
 * Maps period texts to the enum and the enum back to the word used in requests. The two directions
 * are not symmetric: several spellings lead to one period, and Intraday has no word.
 */
#include "market/kline/kline_period.hpp"

#include "util/text.hpp"

namespace tw::market {

std::expected<KlinePeriod, std::string> parse_kline_period(std::string_view text) {
    const std::string t = util::ascii_lower(util::trim(text));
    if (t == "min" || t == "minute" || t == "intraday") return KlinePeriod::Intraday;
    if (t == "day" || t == "daily") return KlinePeriod::Day;
    if (t == "week" || t == "weekly") return KlinePeriod::Week;
    if (t == "month" || t == "monthly") return KlinePeriod::Month;
    return std::unexpected("不支持的K线周期: " + std::string(text));
}

std::string_view kline_period_word(KlinePeriod period) {
    switch (period) {
        case KlinePeriod::Day:
            return "day";
        case KlinePeriod::Week:
            return "week";
        case KlinePeriod::Month:
            return "month";
        case KlinePeriod::Intraday:
            break;
    }
    // Reached for Intraday. Callers that build a key or an address from the word must handle
    // Intraday before calling, as the Tencent functions do.
    return "";
}

}  // namespace tw::market
