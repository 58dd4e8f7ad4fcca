#pragma once
// Normalises the identity of an exchange fund and refuses one the ETF command does not serve.
#include <expected>

#include "market/identity.hpp"
#include "market/records.hpp"

namespace tw::market {

// The normalised asset, or a SOURCE_UNAVAILABLE error naming the first rule broken.
std::expected<AssetKey, MarketError> validate_etf_asset(AssetKey asset);

}  // namespace tw::market
