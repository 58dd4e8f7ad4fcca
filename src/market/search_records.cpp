/*
 * Writes one search result as a JSON object, giving an absent venue or pinyin as an explicit null,
 * so that the set of keys stays the same.
 */
#include "market/search_records.hpp"

namespace tw::market {

void to_json(Json& j, const SearchSuggestion& s) {
    j = Json::object();
    j["code"] = s.code;
    j["name"] = s.name;
    j["market"] = s.market;
    j["symbol"] = s.symbol;
    j["instrumentType"] = s.instrument_type;
    j["venue"] = s.venue ? Json(*s.venue) : Json(nullptr);
    j["currency"] = s.currency;
    j["providerIds"] = s.provider_ids;
    j["pinyin"] = s.pinyin ? Json(*s.pinyin) : Json(nullptr);
    j["initials"] = nullptr;
}

}  // namespace tw::market
