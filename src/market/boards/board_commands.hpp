#pragma once
// The fetch_dragon_tiger and fetch_fund_flow commands.
#include "commands/command_table.hpp"
#include "market/market_fwd.hpp"

namespace tw::market {

void register_board_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market,
                             const net::Endpoints& endpoints);

}  // namespace tw::market
