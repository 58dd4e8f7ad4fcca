#pragma once
// The commands fetch_quotes (plain code texts) and fetch_asset_quotes (structured identities).
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "market/identity.hpp"
#include "market/market_fwd.hpp"
#include "net/endpoints.hpp"

namespace tw::market {

void register_quote_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market,
                             const net::Endpoints& endpoints);

// The body of fetch_asset_quotes, on the hosts of `endpoints` (which must outlive the call).
commands::Task<commands::Result> fetch_asset_quotes(net::Runtime& runtime, MarketState& market,
                                                    const net::Endpoints& endpoints, std::vector<AssetKey> assets,
                                                    std::optional<std::string> source);

}  // namespace tw::market
