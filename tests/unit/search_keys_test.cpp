#include "market/search/search_keys.hpp"

#include <gtest/gtest.h>

namespace {

using tw::market::search_cache_hash;
using tw::market::search_cache_key;
using tw::market::siphash13;

// Expected digests come from an independent Python reference of SipHash (checked first against the published
// SipHash-2-4 vector a129ca6149be45e5 for key 00..0f and message 00..0e, then run with 1 and 3 rounds):
//
//   M = (1 << 64) - 1
//   def rotl(x, b): return ((x << b) | (x >> (64 - b))) & M
//   def siphash(k0, k1, data, c, d):
//       v0 = k0 ^ 0x736f6d6570736575; v1 = k1 ^ 0x646f72616e646f6d
//       v2 = k0 ^ 0x6c7967656e657261; v3 = k1 ^ 0x7465646279746573
//       def rnd():
//           nonlocal v0, v1, v2, v3
//           v0 = (v0 + v1) & M; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32)
//           v2 = (v2 + v3) & M; v3 = rotl(v3, 16); v3 ^= v2
//           v0 = (v0 + v3) & M; v3 = rotl(v3, 21); v3 ^= v0
//           v2 = (v2 + v1) & M; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32)
//       n = len(data); end = n - n % 8
//       for i in range(0, end, 8):
//           m = int.from_bytes(data[i:i+8], 'little'); v3 ^= m
//           for _ in range(c): rnd()
//           v0 ^= m
//       b = ((n & 0xff) << 56) | int.from_bytes(data[end:], 'little')
//       v3 ^= b
//       for _ in range(c): rnd()
//       v0 ^= b; v2 ^= 0xff
//       for _ in range(d): rnd()
//       return v0 ^ v1 ^ v2 ^ v3
//
//   format(siphash(0, 0, q.encode() + b"\xff", 1, 3), "016x")
TEST(SearchKeys, QueryHashMatchesReferenceVectors) {
    struct Case {
        const char* query;
        const char* hash;
    };
    for (const Case& c :
         {Case{"", "30406ea523c53def"}, Case{"AAPL", "dd051abbbc12d697"}, Case{"aapl", "0beef953420ed5be"},
          Case{"600519", "1495c63f853a825b"}, Case{"贵州茅台", "a54f03e4c332aa86"},
          Case{"maotai etf 2024", "97582d9d1ca28fa4"}, Case{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "add30c1d79dee175"}}) {
        EXPECT_EQ(search_cache_hash(c.query), c.hash) << c.query;
    }
    // Leading zeros are kept: always 16 digits.
    EXPECT_EQ(search_cache_hash("aapl").size(), 16u);
    // The 0xFF byte is part of the hashed input.
    EXPECT_NE(siphash13("AAPL"), siphash13("AAPL\xff"));
}

TEST(SearchKeys, CacheKeySortsMarketsAndKeepsEntriesAsGiven) {
    using Markets = std::optional<std::vector<std::string>>;
    EXPECT_EQ(search_cache_key("AAPL", 10, std::nullopt), "AAPL|10|");
    EXPECT_EQ(search_cache_key("AAPL", 10, Markets{std::vector<std::string>{}}), "AAPL|10|");
    EXPECT_NE(search_cache_key("AAPL", 10, std::nullopt), search_cache_key("aapl", 10, std::nullopt));
    EXPECT_EQ(search_cache_key("茅台 etf", 20, Markets{{"sz", "sh"}}), "茅台 etf|20|sh,sz");
    EXPECT_EQ(search_cache_key("q", 1, Markets{{"sh", "sz"}}), search_cache_key("q", 1, Markets{{"sz", "sh"}}));
    // Not trimmed, not case-folded, duplicates kept; byte order puts upper case first.
    EXPECT_EQ(search_cache_key("q", 5, Markets{{"sh", " hk", "SH", "sh"}}), "q|5| hk,SH,sh,sh");
}

}  // namespace
