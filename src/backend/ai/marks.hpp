#pragma once
// The user's marks of the AI view: the one-time disclaimer acknowledged, and each briefing (day and slot) read.
#include "backend/core/family.hpp"

namespace tw::backend::ai {

std::vector<store::Migration> mark_migrations();
void register_mark_routes(RouteTable& table, Services& services);

}  // namespace tw::backend::ai
