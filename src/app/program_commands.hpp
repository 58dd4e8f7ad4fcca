#pragma once
// The program's own commands: every feature's registration, in order.
#include "commands/command_table.hpp"

namespace tw::net { class Runtime; }
namespace tw::market { struct MarketState; }
namespace tw::desktop { struct CloseBehaviorState; }
namespace tw::notify { class NotificationNavigationState; }
namespace tw::shell { class AppHandle; }

namespace tw::app {

// `app` is absent outside the desktop shell (tidewell-invoke, tests).
void register_program_commands(commands::CommandTable& table, net::Runtime& runtime, market::MarketState& market,
                               desktop::CloseBehaviorState& close, notify::NotificationNavigationState& navigations,
                               shell::AppHandle* app);

}  // namespace tw::app
