#pragma once
// The one road of every ETF request: the low-frequency gate (a shared permit, 120 ms between starts), a GET with a
// Referer under a 4 s limit on the quote client, a body cap counted while reading, every failure a MarketError led
// by the caller's label, and one retry 180 ms after a retryable failure.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "market/market_state.hpp"
#include "market/records.hpp"
#include "net/fetch.hpp"
#include "util/json.hpp"

namespace tw::market::etf {

inline constexpr int ETF_REQUEST_ATTEMPTS = 2;
inline constexpr std::chrono::milliseconds ETF_RETRY_DELAY{180};
inline constexpr std::chrono::milliseconds ETF_REQUEST_SPACING{120};
inline constexpr std::chrono::milliseconds ETF_REQUEST_TIMEOUT{4000};
inline constexpr std::uint64_t ETF_MAX_BODY_BYTES = 6'291'456;

// The MarketError of a failed request led by `label` (max_bytes: the cap it ran under).
MarketError etf_failure(const std::string& label, std::uint64_t max_bytes, const net::FetchError& error);

// The reply body, at most max_bytes long.
boost::asio::awaitable<std::expected<std::string, MarketError>> send_etf_request(MarketState& state, std::string url,
                                                                                 std::string referer, std::string label,
                                                                                 std::uint64_t max_bytes);

// The body (at most 6 MiB) as one JSON document.
boost::asio::awaitable<std::expected<Json, MarketError>> get_etf_json(MarketState& state, std::string url,
                                                                      std::string referer, std::string label);

// The body (at most 6 MiB), which must be valid UTF-8.
boost::asio::awaitable<std::expected<std::string, MarketError>> get_etf_text(MarketState& state, std::string url,
                                                                             std::string referer, std::string label);

}  // namespace tw::market::etf
