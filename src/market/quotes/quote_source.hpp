#pragma once
// What every quote source gives: the quotes of a batch of targets, or one failure text led by the source's label.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "market/identity.hpp"
#include "market/records.hpp"
#include "util/json.hpp"

namespace tw::market::quotes {

namespace asio = boost::asio;

using QuotesResult = std::expected<std::vector<Quote>, std::string>;

// An epoch-seconds member given as a JSON integer above 0 that fits a signed 64-bit value; a fraction, a text or
// anything else gives nothing.
std::optional<std::uint64_t> positive_epoch_seconds(const Json* value);

}  // namespace tw::market::quotes
