#pragma once
// The loading pipeline of the ETF fundamentals command: validation, the 30-minute cache, routing by market to the
// A-share or SPY assembly (or the unsupported answer), the store and its diagnostic event, and the stale fallback.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <string_view>

#include "market/etf_records.hpp"
#include "market/market_state.hpp"
#include "market/records.hpp"
#include "net/endpoints.hpp"

namespace tw::market {

inline constexpr std::size_t ETF_MAX_WARNINGS = 8;
inline constexpr std::string_view ETF_US_NOTE = "美股ETF首期仅开放已实测的 SPY/State Street；其他发行商待逐只验证";
inline constexpr std::string_view ETF_HK_NOTE = "港股ETF持仓、净值和盘中iNAV缺少可稳定复用的免费源，当前不承诺提供";
inline constexpr std::string_view ETF_NO_SOURCE_ERROR = "ETF深层数据公开源均不可用";

// The live sources are reached on the hosts of `endpoints`, which must outlive the call.
boost::asio::awaitable<EtfFundamentals> load_a_share_etf_fundamentals(MarketState& state, AssetKey asset,
                                                                      const net::Endpoints& endpoints);
boost::asio::awaitable<EtfFundamentals> load_spy_etf_fundamentals(MarketState& state, AssetKey asset,
                                                                  const net::Endpoints& endpoints);

boost::asio::awaitable<std::expected<EtfFundamentals, MarketError>> load_etf_fundamentals(
    MarketState& state, AssetKey asset, const net::Endpoints& endpoints);

}  // namespace tw::market
