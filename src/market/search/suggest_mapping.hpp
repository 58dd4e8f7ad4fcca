#pragma once
// Turns the items of one suggestion reply into search results: market, code form, stock or ETF, currency, venue and
// the ids of the Eastmoney, Tencent and Sina quote sources. Items that break a rule are skipped silently.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market/identity.hpp"
#include "market/search/suggest_reply.hpp"
#include "market/search_records.hpp"

namespace tw::market {

// At most `limit` suggestions in item order; `markets` absent or empty means every market.
std::vector<SearchSuggestion> map_suggest_items(std::vector<SuggestItem> items, std::uint32_t limit,
                                                const std::optional<std::vector<std::string>>& markets);

// The Tencent ids of a US ETF from the item's exchange name (JYS), or nothing for an unknown or missing name.
std::optional<TencentProviderIds> tencent_us_ids_from_exchange(const SuggestItem& item, std::string_view code);

}  // namespace tw::market
