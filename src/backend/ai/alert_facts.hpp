#pragma once
// POST /ai/alert-facts: a batch of claimed price-alert hits. Each fact is stored once per rule and trigger time, so
// a batch sent again (an outbox retry) stores nothing new; the reply is the assistant's chat message that states
// the batch's facts as a "price_alert_fact" notice (the chat's card), the same message for a batch sent again.
#include "backend/core/family.hpp"

namespace tw::backend::ai {

std::vector<store::Migration> alert_fact_migrations();
void register_alert_fact_routes(RouteTable& table, Services& services);

}  // namespace tw::backend::ai
