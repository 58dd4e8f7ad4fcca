#pragma once
// One search result, as the search command returns it and the search cache keeps it.
#include <cstddef>
#include <optional>
#include <string>

#include "market/identity.hpp"
#include "util/json.hpp"
#include "util/record_json.hpp"

namespace tw::market {

struct SearchSuggestion {
    std::string code;
    std::string name;
    std::string market;  // "sh", "sz", "bj", "hk" or "us"
    std::string symbol;
    std::string instrument_type;  // "stock" or "etf"
    std::optional<std::string> venue;
    std::string currency;  // "CNY", "HKD" or "USD"
    ProviderIds provider_ids;
    std::optional<std::string> pinyin;
    std::nullptr_t initials = nullptr;  // always written as null

    bool operator==(const SearchSuggestion&) const = default;
};
BOOST_DESCRIBE_STRUCT(SearchSuggestion, (),
                      (code, name, market, symbol, instrument_type, venue, currency, provider_ids, pinyin, initials))

using util::to_json;

}  // namespace tw::market
