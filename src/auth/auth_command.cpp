/*
 * Connects the auth_request command to the account proxy: registration binds the endpoints, and a
 * call pairs its arguments with the backend base, awaits the proxy and turns the outcome into
 * JSON.
 */
#include "auth/auth_command.hpp"

#include "auth/auth_proxy.hpp"
#include "auth/auth_request_args.hpp"
#include "auth/backend_routes.hpp"
#include "net/endpoints.hpp"

namespace tw::auth {

namespace {

// The backend API base is the BACKEND endpoint, ending in "/api".
commands::Task<commands::Result> auth_request(const net::Endpoints& endpoints, AuthRequestArgs args) {
    AuthProxyOptions options;
    options.base_url = endpoints.backend;
    auto reply = co_await forward_auth_request(std::move(args), std::move(options));
    // Only a call without a usable reply fails here; a backend 401 is still a result.
    if (!reply) co_return std::unexpected(Json(std::move(reply.error())));
    co_return to_json(*reply);
}

}  // namespace

void register_auth_commands(commands::CommandTable& table, net::Runtime& runtime, const net::Endpoints& endpoints) {
    table.add("auth_request", commands::reading("args").run_task(runtime, auth_request, endpoints));
}

}  // namespace tw::auth
