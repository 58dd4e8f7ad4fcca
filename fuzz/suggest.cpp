// Eastmoney suggestion reply: the strict one-pass reader, then the mapping of its items to suggestions.
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "market/search/suggest_mapping.hpp"
#include "market/search/suggest_reply.hpp"

TIDEWELL_FUZZ_TARGET(suggest) {
    using namespace tw::market;
    // A reply the reader refuses ends the run here, so the mapping below sees only replies read in
    // full.
    auto reply = read_suggest_response(tw::fuzz::as_text(data, size));
    if (!reply) return 0;
    // The reply is moved from and not read again; its items are kept because they are mapped
    // twice, under different limits and market lists.
    const std::vector<SuggestItem> items = suggest_items(std::move(*reply));
    const auto all = map_suggest_items(items, 20, std::nullopt);
    tw::fuzz::require(all.size() <= 20, "at most limit suggestions");
    const std::vector<std::string> us_only = {"us"};
    for (const SearchSuggestion& s : map_suggest_items(items, 5, us_only))
        tw::fuzz::require(s.market == "us", "only the markets asked for");
    return 0;
}
