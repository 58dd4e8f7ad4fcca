#pragma once
// The entries of a cloud watchlist as the server accepts them: each an object with a known market, a symbol, a
// boolean `pinned` and an `order` of 0 or more, `code` (when given) equal to the symbol, and no asset twice. Only
// the entry fields are kept, in their order.
#include <expected>
#include <string>

#include "util/json.hpp"

namespace tw::backend::watchlist {

inline constexpr std::size_t kMaxEntries = 2000;

// The entries rewritten to their fields, or why the list is refused.
std::expected<Json, std::string> read_entries(const Json& codes);

}  // namespace tw::backend::watchlist
