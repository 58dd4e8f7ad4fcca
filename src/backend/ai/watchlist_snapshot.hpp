#pragma once
// PUT /ai/watchlist-snapshot: the user's A-share codes with their market in front ("sh600519"), at most 50, which
// the anomaly notices are made from.
#include <string>
#include <vector>

#include "backend/core/family.hpp"

namespace tw::backend::ai {

std::vector<store::Migration> snapshot_migrations();
void register_snapshot_routes(RouteTable& table, Services& services);

// Every code some snapshot holds, each once, in order.
std::vector<std::string> snapshot_codes(store::Sql& sql);
// The users whose snapshot holds the code, in order of their ids.
std::vector<std::string> holders_of(store::Sql& sql, const std::string& code);
// The first `limit` codes of the user's snapshot, in the user's order.
std::vector<std::string> user_snapshot_codes(store::Sql& sql, const std::string& user_id, int limit);

// Whether the text is a snapshot code: "sh", "sz" or "bj" and six digits.
bool is_snapshot_code(const std::string& code);

}  // namespace tw::backend::ai
