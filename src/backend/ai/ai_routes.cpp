#include "backend/ai/ai_routes.hpp"
#include "backend/ai/queries.hpp"

#include "backend/ai/alert_facts.hpp"
#include "backend/ai/chat_messages.hpp"
#include "backend/ai/marks.hpp"
#include "backend/ai/watchlist_snapshot.hpp"

namespace tw::backend::ai {

namespace {

std::vector<store::Migration> ai_migrations() {
    std::vector<store::Migration> out;
    for (auto part : {chat_message_migrations, alert_fact_migrations, mark_migrations, snapshot_migrations})
        for (auto& m : part()) out.push_back(std::move(m));
    return out;
}

void register_ai_routes(RouteTable& table, Services& services) {
    register_alert_fact_routes(table, services);
    register_mark_routes(table, services);
    register_snapshot_routes(table, services);
}

}  // namespace

Family family() { return Family{"ai", ai_migrations, register_ai_routes, queries::kAll}; }

}  // namespace tw::backend::ai
