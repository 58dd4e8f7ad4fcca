/*
 * Turns an optional JSON member into a count of seconds, with absent, unreadable, zero and
 * negative values alike giving nothing.
 */
#include "market/quotes/quote_source.hpp"

#include "util/json_reader.hpp"

namespace tw::market::quotes {

std::optional<std::uint64_t> positive_epoch_seconds(const Json* value) {
    if (!value) return std::nullopt;
    const auto v = util::json_int64(*value);
    if (!v || *v <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
}

}  // namespace tw::market::quotes
