/*
 * Joins four groups of schema steps, three of them with routes, and the shared statement list into
 * one family; chat messages add only a table here, hence the nullptr.
 */
#include "backend/ai/ai_routes.hpp"
#include "backend/ai/queries.hpp"

#include "backend/ai/alert_facts.hpp"
#include "backend/ai/chat_messages.hpp"
#include "backend/ai/marks.hpp"
#include "backend/ai/watchlist_snapshot.hpp"

namespace tw::backend::ai {

Family family() {
    return family_of("ai",
                     {{chat_message_migrations, nullptr},
                      {alert_fact_migrations, register_alert_fact_routes},
                      {mark_migrations, register_mark_routes},
                      {snapshot_migrations, register_snapshot_routes}},
                     queries::kAll);
}

}  // namespace tw::backend::ai
