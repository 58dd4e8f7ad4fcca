#pragma once
// POST /analytics/collect: the interface's usage events, with or without a signed-in user. A request holds at most
// kMaxEventsPerRequest events and one address sends at most kMaxEventsPerMinute a minute (429 past that).
#include <string>
#include <utility>
#include <vector>

#include "backend/core/family.hpp"

namespace tw::backend::usage {

inline constexpr std::size_t kMaxEventsPerRequest = 50;
inline constexpr long long kMaxEventsPerMinute = 600;

Family family();

// The number of events of each name received from `from_ms` on, most first (a tie by name).
std::vector<std::pair<std::string, long long>> event_counts(store::Sql& sql, long long from_ms);

}  // namespace tw::backend::usage
