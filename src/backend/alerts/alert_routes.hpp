#pragma once
// A signed-in user's price alert rules: list, create, edit, delete, re-enable, and the claim of a hit. The claim is
// one conditional update from "enabled" to "triggered", so of all the devices (and server processes) that claim one
// hit at once exactly one sees affected 1.
#include "backend/core/family.hpp"

namespace tw::backend::alerts {

Family family();

}  // namespace tw::backend::alerts
