#pragma once
// Building and completing an ETF fundamentals answer (its JSON form is its field list in market/etf_records.hpp).
#include <string>
#include <string_view>

#include "market/etf_records.hpp"
#include "util/json.hpp"

namespace tw::market {

inline constexpr std::string_view ETF_LIMITATION_INAV = "美股/港股盘中 iNAV 暂无稳定免费源，本功能不承诺提供";
inline constexpr std::string_view ETF_LIMITATION_HK = "部分港股 ETF 持仓/净值暂无稳定免费源，本功能不承诺提供";
inline constexpr std::string_view ETF_STALE_NOTE = "实时公开源不可用，已回退24小时内缓存；请以各字段截至日期为准";

// A blank answer for a validated asset: name = symbol, the two limitations, nothing else.
EtfFundamentals empty_etf_fundamentals(AssetKey asset);

// The complete answer for a fund that is not served: every section missing, the warning as the only warning.
EtfFundamentals unsupported_etf_fundamentals(AssetKey asset, std::string warning);

// Adds the missing sections (sorted, without repeats), sets dataDate to the latest 10-byte as-of date and degraded
// to whether any section is missing.
EtfFundamentals finalize_etf_fundamentals(EtfFundamentals record);

// The stale fallback: the stale note first among the warnings, degraded and isStale set.
EtfFundamentals mark_etf_fundamentals_stale(EtfFundamentals record);

}  // namespace tw::market
