#pragma once
// A user's anomaly notices (written by the anomaly producer): listed newest first over the last days, paged by a
// mark, and marked read by their user.
#include "backend/core/family.hpp"

namespace tw::backend::anomaly {

Family family();

}  // namespace tw::backend::anomaly
