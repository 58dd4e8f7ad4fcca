#include "backend/ai/assistant.hpp"

#include "backend/ai/briefings.hpp"
#include "backend/ai/chat.hpp"
#include "backend/ai/history.hpp"

namespace tw::backend::ai {

namespace {

std::vector<store::Migration> assistant_migrations() {
    auto out = chat_migrations();
    for (auto& m : briefing_migrations()) out.push_back(std::move(m));
    return out;
}

void register_assistant_routes(RouteTable& table, Services& services) {
    register_chat_routes(table, services);
    register_history_routes(table, services);
    register_briefing_routes(table, services);
}

}  // namespace

Family assistant_family() { return Family{"ai_chat", assistant_migrations, register_assistant_routes}; }

}  // namespace tw::backend::ai
