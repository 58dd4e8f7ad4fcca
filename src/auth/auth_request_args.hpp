#pragma once
// The `args` record of auth_request: which backend path, how, with what body and token.
#include <expected>
#include <optional>
#include <string>
#include <type_traits>

#include "util/json.hpp"

namespace tw::auth {

struct AuthRequestArgs {
    std::string path;
    std::optional<std::string> method;  // absent or null: POST
    Json body;                          // absent or null: null
    std::optional<std::string> access_token;
};

// {"path", "method"?, "body"?, "accessToken"?}, as an object or a four-element array.
std::expected<AuthRequestArgs, std::string> read_auth_request_args(const Json& value);
inline auto read_value(std::type_identity<AuthRequestArgs>, const Json& value) { return read_auth_request_args(value); }

}  // namespace tw::auth
