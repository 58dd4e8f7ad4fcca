#pragma once
// The fetch_stock_news command.
#include "commands/command_table.hpp"

namespace tw::net {
class Runtime;
struct Endpoints;
}  // namespace tw::net

namespace tw::market {

struct MarketState;

void register_news_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market,
                            const net::Endpoints& endpoints);

}  // namespace tw::market
