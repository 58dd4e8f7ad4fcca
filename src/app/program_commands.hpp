#pragma once
// The program's own commands: every feature's registration, in order.
#include "commands/command_table.hpp"
#include "market/market_fwd.hpp"

namespace tw::desktop {
struct CloseBehaviorState;
}
namespace tw::notify {
class NotificationNavigationState;
}
namespace tw::shell {
class AppHandle;
}

namespace tw::app {

// `app` is absent outside the desktop shell (tidewell-invoke, tests). The endpoints outlive the table.
void register_program_commands(commands::CommandTable& table, net::Runtime& runtime, const net::Endpoints& endpoints,
                               market::MarketState& market, desktop::CloseBehaviorState& close,
                               notify::NotificationNavigationState& navigations, shell::AppHandle* app);

}  // namespace tw::app
