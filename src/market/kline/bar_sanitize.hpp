#pragma once
// The last step of every K-line parser: drop implausible bars, order by time, drop repeated times, and refuse a
// reply of which too many rows were lost.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "market/records.hpp"

namespace tw::market {

// True for a bar with ts > 0, finite non-negative values, and a high and low that enclose open and close.
bool is_plausible_bar(const KlineBar& bar);

// Keeps the plausible bars, in place, in their order.
void retain_valid_klines(std::vector<KlineBar>& bars);

// retain_valid_klines, a stable sort by ts, then the first bar of each run of equal ts. Fails with
// "{label}未返回可用K线" when raw or the usable count is 0, and with "{label}K线完整性不足: raw={} usable={}" when
// fewer than ⌈4·raw/5⌉ bars are left.
std::expected<std::vector<KlineBar>, std::string> finalize_klines(std::vector<KlineBar> bars, std::size_t raw,
                                                                  std::string_view label);

}  // namespace tw::market
