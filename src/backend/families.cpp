// The route families of the backend, in order. A new family adds one line here; its migrations run after those
// listed before it.
#include "backend/backend.hpp"

#include "backend/accounts/account_routes.hpp"
#include "backend/core/family.hpp"
#include "backend/core/queries.hpp"
#include "backend/core/sessions.hpp"
#include "backend/ai/ai_routes.hpp"
#include "backend/alerts/alert_routes.hpp"
#include "backend/anomaly/anomaly_routes.hpp"
#include "backend/assistant/assistant.hpp"
#include "backend/messages/message_routes.hpp"
#include "backend/usage/usage_routes.hpp"
#include "backend/watchlist/watchlist_routes.hpp"

namespace tw::backend {

namespace {

void no_routes(RouteTable&, Services&) {}

}  // namespace

const std::vector<Family>& families() {
    static const std::vector<Family> list{
        Family{"core", core_migrations, no_routes, core_queries::kAll},
        accounts::family(),
        watchlist::family(),
        alerts::family(),
        ai::family(),
        messages::family(),
        usage::family(),
        anomaly::family(),
        assistant::family(),
    };
    return list;
}

std::vector<store::Migration> all_migrations() {
    std::vector<store::Migration> out;
    for (const auto& f : families())
        for (auto& m : f.migrations()) out.push_back(std::move(m));
    return out;
}

}  // namespace tw::backend
