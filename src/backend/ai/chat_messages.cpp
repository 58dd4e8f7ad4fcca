/*
 * Keeps the chat message table and moves messages between rows, the ChatMessage struct and reply
 * JSON. The functions take the caller's Sql, so a caller can store a message together with rows
 * that refer to it.
 */
#include "backend/ai/chat_messages.hpp"

#include "backend/core/family.hpp"
#include "backend/ai/queries.hpp"
#include "backend/core/route_values.hpp"

namespace tw::backend::ai {

std::vector<store::Migration> chat_message_migrations() {
    return {keyed_table("ai/1-chat-messages", "ai_chat_messages", R"sql(
            user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
            role TEXT NOT NULL,
            kind TEXT NOT NULL DEFAULT 'chat',
            content TEXT NOT NULL,
            status TEXT NOT NULL,
            created_ms BIGINT NOT NULL)
        )sql",
                        {"CREATE INDEX ai_chat_messages_by_user ON ai_chat_messages (user_id, created_ms, id)"})};
}

ChatMessage insert_chat_message(store::Sql& sql, ChatMessage m) {
    // The id passed in is ignored; the statement's RETURNING clause supplies the one that is set
    // here.
    m.id = *sql.value<long long>(queries::kInsertMessage, m.user_id, m.role, m.kind, m.content, m.status, m.created_ms);
    return m;
}

std::optional<ChatMessage> find_chat_message(store::Sql& sql, const std::string& user_id, long long id) {
    // The types here and the members tied below must follow the column order of kMessage. The user
    // id is part of the lookup, so another user's message reads as absent.
    auto row = sql.one<long long, std::string, std::string, std::string, std::string, std::string, long long>(
        queries::kMessage, id, user_id);
    if (!row) return std::nullopt;
    ChatMessage m;
    std::tie(m.id, m.user_id, m.role, m.kind, m.content, m.status, m.created_ms) = std::move(*row);
    return m;
}

Json chat_message_json(const ChatMessage& m) {
    return Json{{"id", m.id},
                {"role", m.role},
                {"content", m.content},
                {"status", m.status},
                {"created_at", iso_time(m.created_ms)}};
}

}  // namespace tw::backend::ai
