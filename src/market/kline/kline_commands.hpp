#pragma once
// The commands fetch_kline (code and market texts) and fetch_asset_kline (a structured AssetKey).
#include "commands/command_table.hpp"
#include "market/market_fwd.hpp"

namespace tw::market {

void register_kline_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market,
                             const net::Endpoints& endpoints);

}  // namespace tw::market
