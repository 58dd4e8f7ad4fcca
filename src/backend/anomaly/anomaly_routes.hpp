#pragma once
// A user's anomaly notices (written by the anomaly producer): listed newest first over the last days, paged by a
// mark, and marked read by their user.
#include <string>
#include <vector>

#include "backend/core/family.hpp"

namespace tw::backend::anomaly {

Family family();

// The summaries of the user's notices of a day ("YYYY-MM-DD", China time), oldest first, at most `limit`.
std::vector<std::string> day_notice_summaries(store::Sql& sql, const std::string& user_id, const std::string& day,
                                              int limit);

}  // namespace tw::backend::anomaly
