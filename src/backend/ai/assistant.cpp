/*
 * Combines chat, history and briefings; history has no schema steps because it reads
 * ai_chat_messages, which the "ai" family's steps create.
 */
#include "backend/ai/assistant.hpp"

#include "backend/ai/briefings.hpp"
#include "backend/ai/chat.hpp"
#include "backend/ai/history.hpp"

namespace tw::backend::ai {

Family assistant_family() {
    return family_of("ai_chat", {{chat_migrations, register_chat_routes},
                                 {nullptr, register_history_routes},
                                 {briefing_migrations, register_briefing_routes}});
}

}  // namespace tw::backend::ai
