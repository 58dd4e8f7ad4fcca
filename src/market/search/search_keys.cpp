/*
 * Derives two independent texts from a search: a short hash that identifies the query in
 * diagnostics, and a readable key for the result cache. The key holds the whole query rather than
 * the hash, so a hash collision can't mix up cached results.
 */
#include "market/search/search_keys.hpp"

#include <algorithm>
#include <cstdio>

namespace tw::market {
namespace {

// b must lie between 1 and 63, since a shift by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    // One round per message word is the 1 in SipHash-1-3; the three closing rounds are the 3.
    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// Building the word byte by byte gives the same value on every host byte order and needs no
// alignment; n may be 0 to 8.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return m;
}

}  // namespace

std::uint64_t siphash13(std::string_view data) {
    // Keys k0 = k1 = 0, so the initial words are the bare constants.
    SipState s;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    const std::size_t whole = n - n % 8;
    for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(p + i, 8));
    // The last word is always added, even when no bytes are left over. For 10 bytes, the top byte
    // is 10 and the two remaining bytes fill the lowest 16 bits.
    s.compress((static_cast<std::uint64_t>(n & 0xff) << 56) | load_le(p + whole, n - whole));
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string search_cache_hash(std::string_view query) {
    std::string bytes(query);
    bytes.push_back('\xff');
    // Sixteen digits plus the terminating zero that snprintf writes.
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(siphash13(bytes)));
    return std::string(out, 16);
}

std::string search_cache_key(std::string_view query, std::uint32_t limit,
                             const std::optional<std::vector<std::string>>& markets) {
    std::string key(query);
    key += '|';
    key += std::to_string(limit);
    key += '|';
    if (markets && !markets->empty()) {
        // Sorting a copy lets the same markets in another order share one entry: "us","hk" and
        // "hk","us" both end in "|hk,us".
        std::vector<std::string> sorted = *markets;
        std::stable_sort(sorted.begin(), sorted.end());
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            if (i > 0) key += ',';
            key += sorted[i];
        }
    }
    return key;
}

}  // namespace tw::market
