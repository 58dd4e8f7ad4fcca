#pragma once
// Readable gtest output for the ETF records.
#include <ostream>

#include "market/etf/etf_result.hpp"
#include "market/records.hpp"
#include "util/json_dump.hpp"

namespace tw::market {

inline void PrintTo(const MarketError& e, std::ostream* os) { *os << e.display(); }
inline void PrintTo(const EtfFundamentals& r, std::ostream* os) { *os << util::dump_json(Json(r)); }

}  // namespace tw::market
