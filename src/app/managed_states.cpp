#include "app/managed_states.hpp"

#include "commands/dispatcher.hpp"

namespace tw::app {

void register_managed_states(shell::Builder& builder, net::Runtime& /*runtime*/) {
    // NotificationNavigationState (an empty queue) is registered first once the notification code exists.
    builder.manage(std::make_shared<commands::CloseBehaviorState>());
    // MarketState comes last: its constructor ends the program when an HTTP client cannot be built.
}

shell::InvokeHandlerFactory command_table(net::Runtime& /*runtime*/) {
    // Until the command table is wired in, every name of the program's own commands is unknown.
    return [](shell::AppHandle&) -> shell::CommandRouter::InvokeHandler {
        return [](commands::Invoke) { return false; };
    };
}

}  // namespace tw::app
