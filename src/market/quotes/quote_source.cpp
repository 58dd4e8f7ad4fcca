#include "market/quotes/quote_source.hpp"

#include <limits>

namespace tw::market::quotes {

std::optional<std::uint64_t> positive_epoch_seconds(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        if (v > 0 && v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return v;
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        const auto v = value->get<std::int64_t>();
        if (v > 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

}  // namespace tw::market::quotes
