#pragma once
// Merging the outcomes of the source joins into one answer: values copied from every part that arrived, one warning
// for every part that failed, the premium over the IOPV for A-share funds, then the record completed.
#include <optional>
#include <string_view>

#include "market/etf/etf_parts.hpp"
#include "market/etf_records.hpp"

namespace tw::market::etf {

inline constexpr std::string_view ETF_NO_IOPV_NOTE = "当前行情响应无有效IOPV（非交易时段可能返回空值），未计算溢折价";
inline constexpr std::string_view SPY_LIMITATION =
    "SPY持仓与基金资料来自发行商公开文件；再分发与展示范围仍需遵守源站条款";

// round((price / iopv - 1) * 100 * 10000) / 10000 when both are present and above 0.
std::optional<double> premium_discount_percent(std::optional<double> market_price, std::optional<double> iopv);

EtfFundamentals assemble_a_share_etf(AssetKey asset, EastmoneyEtfParts parts);
EtfFundamentals assemble_spy_etf(AssetKey asset, SpyParts parts);

}  // namespace tw::market::etf
