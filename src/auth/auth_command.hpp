#pragma once
// The auth_request command: the account proxy against the configured backend.
#include "commands/command_table.hpp"

namespace tw::net { class Runtime; }

namespace tw::auth {

void register_auth_commands(commands::CommandTable& table, net::Runtime& runtime);

}  // namespace tw::auth
