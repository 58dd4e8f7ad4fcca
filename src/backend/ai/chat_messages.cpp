#include "backend/ai/chat_messages.hpp"

#include "backend/core/family.hpp"
#include "backend/core/route_values.hpp"

namespace tw::backend::ai {

std::vector<store::Migration> chat_message_migrations() {
    return {keyed_table("ai/1-chat-messages", "ai_chat_messages",
                        " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                        " role TEXT NOT NULL,"
                        " kind TEXT NOT NULL DEFAULT 'chat',"
                        " content TEXT NOT NULL,"
                        " status TEXT NOT NULL,"
                        " created_ms BIGINT NOT NULL)",
                        {"CREATE INDEX ai_chat_messages_by_user ON ai_chat_messages (user_id, created_ms, id)"})};
}

ChatMessage insert_chat_message(store::Sql& sql, ChatMessage m) {
    const long long created = m.created_ms;
    sql.session << "INSERT INTO ai_chat_messages (user_id, role, kind, content, status, created_ms)"
                   " VALUES (:u, :r, :k, :c, :s, :t) RETURNING id",
        soci::use(m.user_id), soci::use(m.role), soci::use(m.kind), soci::use(m.content), soci::use(m.status),
        soci::use(created), soci::into(m.id);
    return m;
}

std::optional<ChatMessage> find_chat_message(store::Sql& sql, const std::string& user_id, long long id) {
    ChatMessage m;
    long long created = 0;
    sql.session << "SELECT id, user_id, role, kind, content, status, created_ms FROM ai_chat_messages"
                   " WHERE id = :i AND user_id = :u",
        soci::use(id), soci::use(user_id), soci::into(m.id), soci::into(m.user_id), soci::into(m.role),
        soci::into(m.kind), soci::into(m.content), soci::into(m.status), soci::into(created);
    if (!sql.session.got_data()) return std::nullopt;
    m.created_ms = created;
    return m;
}

Json chat_message_json(const ChatMessage& m) {
    Json o = Json::object();
    o["id"] = m.id;
    o["role"] = m.role;
    o["content"] = m.content;
    o["status"] = m.status;
    o["created_at"] = iso_time(m.created_ms);
    return o;
}

}  // namespace tw::backend::ai
