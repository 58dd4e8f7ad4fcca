#pragma once
// The three managed states, registered once each and in this order.
#include "shell/builder.hpp"

namespace tw::net { class Runtime; }

namespace tw::app {

void register_managed_states(shell::Builder& builder, net::Runtime& runtime);

// Makes the command table for the application once it exists.
shell::InvokeHandlerFactory command_table(net::Runtime& runtime);

}  // namespace tw::app
