#pragma once
// The financial-statement commands: fetch_financials and fetch_financial_reports.
#include "commands/command_table.hpp"

namespace tw::net {
class Runtime;
struct Endpoints;
}  // namespace tw::net

namespace tw::market {

struct MarketState;

void register_financial_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market,
                                 const net::Endpoints& endpoints);

}  // namespace tw::market
