#pragma once
// The validated identity of a multi-period report request.
#include <expected>
#include <string>
#include <string_view>

#include "market/records.hpp"

namespace tw::market::financials {

struct ReportTarget {
    std::string code;         // six ASCII digits
    std::string market;       // "sh", "sz" or "bj"
    std::string sina_symbol;  // sh600000
    std::string secucode;     // 600000.SH

    bool operator==(const ReportTarget&) const = default;
};

// Trims and lower-cases both texts and drops one leading sh/sz/bj from the code; the code is checked first.
std::expected<ReportTarget, MarketError> validate_a_share_code(std::string_view code, std::string_view market);

}  // namespace tw::market::financials
