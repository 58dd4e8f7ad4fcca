/*
 * Joins three parts into one family by pairing the migrations of each with its route registration;
 * the null entry stands for history, which brings no migrations here.
 */
#include "backend/assistant/assistant.hpp"

#include "backend/assistant/briefings.hpp"
#include "backend/assistant/chat.hpp"
#include "backend/assistant/history.hpp"
#include "backend/assistant/queries.hpp"

namespace tw::backend::assistant {

Family family() {
    return family_of("ai_chat",
                     {{chat_migrations, register_chat_routes},
                      {nullptr, register_history_routes},
                      {briefing_migrations, register_briefing_routes}},
                     queries::kAll);
}

}  // namespace tw::backend::assistant
