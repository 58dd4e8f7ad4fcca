#pragma once
// The commands fetch_kline (code and market texts) and fetch_asset_kline (a structured AssetKey).
#include "commands/command_table.hpp"

namespace tw::net {
class Runtime;
struct Endpoints;
}  // namespace tw::net

namespace tw::market {

struct MarketState;

void register_kline_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market,
                             const net::Endpoints& endpoints);

}  // namespace tw::market
