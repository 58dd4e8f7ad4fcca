#pragma once
// The four K-line periods and the period texts the commands accept.
#include <expected>
#include <string>
#include <string_view>

namespace tw::market {

enum class KlinePeriod { Intraday, Day, Week, Month };

// "min", "minute", "intraday", "day", "daily", "week", "weekly", "month", "monthly" after trimming and ASCII
// lower-casing; any other text fails with "不支持的K线周期: {}" holding the text as given.
std::expected<KlinePeriod, std::string> parse_kline_period(std::string_view text);

// "day", "week" or "month" (the word the Tencent request and reply use); "" for Intraday.
std::string_view kline_period_word(KlinePeriod period);

}  // namespace tw::market
