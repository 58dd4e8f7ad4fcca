#pragma once
// A signed-in user's price alert rules: list, create, edit, delete, re-enable, and the claim of a hit. The claim is
// one conditional update from "enabled" to "triggered", so of all the devices (and server processes) that claim one
// hit at once exactly one sees affected 1.
#include <string>

#include "backend/core/family.hpp"

namespace tw::backend::alerts {

Family family();

// Whether the user has a rule of this id.
bool is_users_rule(store::Sql& sql, const std::string& user_id, long long rule_id);

}  // namespace tw::backend::alerts
