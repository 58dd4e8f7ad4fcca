/*
 * Declares the function that adds the stock news command to a table, bound to the given state.
 */
#pragma once
// The fetch_stock_news command.
#include "commands/command_table.hpp"
#include "market/market_fwd.hpp"

namespace tw::market {

void register_news_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market,
                            const net::Endpoints& endpoints);

}  // namespace tw::market
