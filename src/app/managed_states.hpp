#pragma once
// The three managed states, registered once each and in this order, and the command table built on them.
#include "shell/builder.hpp"

namespace tw::net {
class Runtime;
struct Endpoints;
}  // namespace tw::net

namespace tw::app {

// Registers NotificationNavigationState (empty), CloseBehaviorState (false) and MarketState. A MarketState that
// cannot be built ends the program with its constructor's message.
void register_managed_states(shell::Builder& builder);

// Makes the command table for the application once it exists; the runtime and the endpoints outlive it.
shell::InvokeHandlerFactory command_table(net::Runtime& runtime, const net::Endpoints& endpoints);

}  // namespace tw::app
