/*
 * Filters parsed bars and decides whether enough of them are left for the reply to be used. The
 * filter runs before repeated times are removed, so an implausible bar cannot push out a plausible
 * one with the same ts. Rows lost in any step, including those the parser skipped, count against
 * raw.
 */
#include "market/kline/bar_sanitize.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tw::market {

bool is_plausible_bar(const KlineBar& b) {
    if (b.ts <= 0) return false;
    for (double v : {b.open, b.high, b.low, b.close, b.volume, b.amount}) {
        // isfinite is needed beside the sign test because NaN < 0 is false.
        if (!std::isfinite(v) || v < 0) return false;
    }
    return b.high >= b.low && b.low <= std::min(b.open, b.close) && b.high >= std::max(b.open, b.close);
}

void retain_valid_klines(std::vector<KlineBar>& bars) {
    std::erase_if(bars, [](const KlineBar& b) { return !is_plausible_bar(b); });
}

std::expected<std::vector<KlineBar>, std::string> finalize_klines(std::vector<KlineBar> bars, std::size_t raw,
                                                                  std::string_view label) {
    retain_valid_klines(bars);
    std::stable_sort(bars.begin(), bars.end(), [](const KlineBar& a, const KlineBar& b) { return a.ts < b.ts; });
    // After the stable sort equal times are adjacent and in reply order; keep the first of each run.
    bars.erase(std::unique(bars.begin(), bars.end(), [](const KlineBar& a, const KlineBar& b) { return a.ts == b.ts; }),
               bars.end());
    const std::size_t usable = bars.size();
    if (raw == 0 || usable == 0) return std::unexpected(std::string(label) + "未返回可用K线");

    // Computes ⌈4·raw/5⌉ without overflow by capping the product. For raw = 7, 28 / 5 gives 5 with
    // a remainder, so the threshold is 6: six usable bars pass and five fail.
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t r = raw;
    const std::uint64_t four_raw = r > max / 4 ? max : 4 * r;
    const std::uint64_t threshold = four_raw / 5 + (four_raw % 5 != 0 ? 1 : 0);
    if (usable >= threshold) return bars;
    return std::unexpected(std::string(label) + "K线完整性不足: raw=" + std::to_string(raw) +
                           " usable=" + std::to_string(usable));
}

}  // namespace tw::market
