#pragma once
// The assistant's chat messages of each user (table ai_chat_messages): what the user asked, what the assistant
// answered, and the assistant's own notes (an alert fact among them). The chat history pages them by
// (created_ms, id); a message stored without a kind is a chat message.
#include <cstdint>
#include <string>
#include <vector>

#include "backend/store/database.hpp"
#include "util/json.hpp"

namespace tw::backend::ai {

struct ChatMessage {
    long long id = 0;
    std::string user_id;
    std::string role;  // "user" or "assistant"
    std::string kind;  // "chat", "alert_fact"
    std::string content;
    std::string status;  // "done", "blocked", "error", ...
    std::int64_t created_ms = 0;
};

std::vector<store::Migration> chat_message_migrations();

// Stores the message and gives it with its id.
ChatMessage insert_chat_message(store::Sql& sql, ChatMessage message);

// The user's message of this id, if there is one.
std::optional<ChatMessage> find_chat_message(store::Sql& sql, const std::string& user_id, long long id);

// {id, role, content, status, created_at}
Json chat_message_json(const ChatMessage& message);

}  // namespace tw::backend::ai
