#pragma once
// POST /analytics/collect: the interface's usage events, with or without a signed-in user. A request holds at most
// kMaxEventsPerRequest events and one address sends at most kMaxEventsPerMinute a minute (429 past that).
#include "backend/core/family.hpp"

namespace tw::backend::usage {

inline constexpr std::size_t kMaxEventsPerRequest = 50;
inline constexpr long long kMaxEventsPerMinute = 600;

Family family();

// `tidewell-backend analytics --database D --since DAY`: counts per event name of the events received from DAY
// (China time) on. The exit status.
int analytics_command(int argc, char** argv);

}  // namespace tw::backend::usage
