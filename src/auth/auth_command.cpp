// The auth_request command body: the account proxy against the configured backend.
#include "auth/auth_proxy.hpp"
#include "auth/backend_routes.hpp"
#include "commands/command_bodies.hpp"

namespace tw::commands {

Task<Result> auth_request(const Context&, AuthRequestArgs args) {
    auth::AuthProxyOptions options;
    options.base_url = auth::auth_api_base_url();
    auto reply = co_await auth::forward_auth_request(std::move(args), std::move(options));
    if (!reply) co_return std::unexpected(Json(std::move(reply.error())));
    co_return auth::to_json(*reply);
}

}  // namespace tw::commands
