#pragma once
// The search_stocks command and its `args` record.
#include <expected>
#include <string>
#include <type_traits>

#include "commands/command_table.hpp"
#include "market/market_fwd.hpp"
#include "market/search/security_search.hpp"

namespace tw::market {

// {"q", "limit"?, "markets"?, "traceId"?}, as an object or a four-element array.
std::expected<SearchInput, std::string> read_search_args(const Json& value);
inline auto read_value(std::type_identity<SearchInput>, const Json& value) { return read_search_args(value); }

void register_search_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market,
                              const net::Endpoints& endpoints);

}  // namespace tw::market
