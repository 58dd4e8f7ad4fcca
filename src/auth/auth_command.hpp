#pragma once
// The auth_request command: the account proxy against the BACKEND of the given endpoints.
#include "commands/command_table.hpp"

namespace tw::net {
class Runtime;
struct Endpoints;
}  // namespace tw::net

namespace tw::auth {

void register_auth_commands(commands::CommandTable& table, net::Runtime& runtime, const net::Endpoints& endpoints);

}  // namespace tw::auth
