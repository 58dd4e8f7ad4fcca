#pragma once
// The fetch_stock_news command.
#include "commands/command_table.hpp"

namespace tw::net { class Runtime; }

namespace tw::market {

struct MarketState;

void register_news_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market);

}  // namespace tw::market
