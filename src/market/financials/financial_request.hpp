#pragma once
// The one road by which the financial-report sources reach the network: a GET under the shared low-frequency gate,
// Referer by source label, a 3 s deadline and a 4 MiB body per attempt, and one retry 180 ms later.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "market/market_state.hpp"
#include "market/records.hpp"
#include "net/endpoints.hpp"
#include "net/fetch.hpp"
#include "util/json.hpp"

namespace tw::market::financials {

inline constexpr int FINANCIAL_REQUEST_ATTEMPTS = 2;
inline constexpr std::chrono::milliseconds FINANCIAL_RETRY_DELAY{180};
inline constexpr std::chrono::milliseconds FINANCIAL_REQUEST_SPACING{160};
inline constexpr std::chrono::milliseconds FINANCIAL_REQUEST_TIMEOUT{3000};
inline constexpr std::size_t FINANCIAL_MAX_BODY_BYTES = 4'194'304;

// The source labels of the callers; only "新浪" selects the Sina Referer.
inline constexpr std::string_view SINA_LABEL = "新浪";
inline constexpr std::string_view EASTMONEY_LABEL = "东方财富";

// The MarketError of a failed attempt of the source `label`.
MarketError financial_failure(std::string_view label, const net::FetchError& error);

// The whole body parsed as one JSON value, or what went wrong; the Referer is the Sina or Eastmoney site of
// `endpoints`, which must outlive the call. The URL and label are copied into the call, which may outlive the
// caller's values.
boost::asio::awaitable<std::expected<Json, MarketError>> send_financial_request(MarketState& state, std::string url,
                                                                                std::string label,
                                                                                const net::Endpoints& endpoints);

}  // namespace tw::market::financials
