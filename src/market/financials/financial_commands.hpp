#pragma once
// The financial-statement commands: fetch_financials and fetch_financial_reports.
#include "commands/command_table.hpp"
#include "market/market_fwd.hpp"

namespace tw::market {

void register_financial_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market,
                                 const net::Endpoints& endpoints);

}  // namespace tw::market
