#pragma once
// The chat history: a question and its answer are stored together once the answer is complete, beside the
// assistant's own messages (the alert facts); GET /ai/history answers them in pages, newest page first, each page in
// time order, with has_more exact at page boundaries (`before` is the id of the oldest message the client holds).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/ai/chat_messages.hpp"
#include "backend/core/services.hpp"
#include "backend/http/route_table.hpp"
#include "backend/store/database.hpp"

namespace tw::backend::assistant {

// Stores the question and the answer in one transaction step (the caller's); gives the answer's id.
long long store_exchange(store::Sql& sql, const std::string& user_id, const std::string& question,
                         const std::string& answer, const std::string& status, std::int64_t now_ms);

struct HistoryPage {
    std::vector<ai::ChatMessage> messages;  // in time order
    bool has_more = false;
};

// The `limit` messages of the user before the message `before` (none: the newest), and whether older ones exist.
HistoryPage history_page(store::Sql& sql, const std::string& user_id, int limit, std::optional<long long> before);

void register_history_routes(RouteTable& table, Services& services);

}  // namespace tw::backend::assistant
