#pragma once
// The per-call values of a search derived from its query: the diagnostic hash and the cache key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::market {

// SipHash-1-3 with both key words zero over the bytes of data.
std::uint64_t siphash13(std::string_view data);

// The query's hash for diagnostics: SipHash-1-3 of its UTF-8 bytes followed by one byte 0xFF, as 16 lower-case hex
// digits, zero-padded.
std::string search_cache_hash(std::string_view query);

// "{query}|{limit}|{markets}" with the market texts sorted by bytes and joined with ","; an absent or empty list
// gives an empty third part. Entries are used as given (no trimming or case folding, duplicates kept).
std::string search_cache_key(std::string_view query, std::uint32_t limit,
                             const std::optional<std::vector<std::string>>& markets);

}  // namespace tw::market
