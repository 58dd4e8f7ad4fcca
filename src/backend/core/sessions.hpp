#pragma once
// Users and their sign-in sessions, which every family's routes check: the bearer token of a request is looked up
// by its hash (tokens are 256 random bits, stored only as hashes, each with its expiry). A session ends when its
// user signs in on another device (AUTH_SESSION_SUPERSEDED), when the password is reset (AUTH_TOKEN_REVOKED) or
// when it expires (AUTH_TOKEN_EXPIRED).
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/services.hpp"
#include "backend/http/body.hpp"
#include "backend/http/exchange.hpp"
#include "backend/store/database.hpp"

namespace tw::backend {

struct SessionUser {
    std::string user_id;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::string device_id;
    std::int64_t expires_at = 0;  // Unix seconds
    std::string token_hash;
};

// A session as stored, before it is judged.
struct SessionRow {
    bool found = false;
    SessionUser user;
    std::optional<std::string> end_reason;
};

// The schema of users and sessions.
std::vector<store::Migration> core_migrations();

// A new access token (43 characters of base64url) and the hash it is stored under.
std::string new_access_token();
std::string token_hash(std::string_view token);
// A new user id ("u_" and 32 hex digits).
std::string new_user_id();

// The signed-in user of the request, or its 401 (AUTH_MISSING_TOKEN, AUTH_TOKEN_INVALID, AUTH_TOKEN_EXPIRED,
// AUTH_TOKEN_REVOKED, AUTH_SESSION_SUPERSEDED). Storage failures throw StoreFailure.
boost::asio::awaitable<std::expected<SessionUser, ApiError>> authenticate(Services& services, const Request& request);

// As authenticate, and a user still without a phone gets 403 AUTH_PHONE_BINDING_REQUIRED.
boost::asio::awaitable<std::expected<SessionUser, ApiError>> authenticate_bound(Services& services,
                                                                                const Request& request);

// The rule both apply to the session stored under a token's hash, at now_s: its 401, or its 403 when bound and the
// user has no phone.
std::expected<SessionUser, ApiError> judge_session(SessionRow row, std::int64_t now_s, bool bound);

// The users a session holds for at now_s (the same rule: not ended, not expired), in id order.
std::vector<std::string> signed_in_users(store::Sql& sql, std::int64_t now_s);

// Inside a transaction: a new session of the user on the device, ending the user's other sessions (those of
// another device as superseded, an older one of the same device as revoked). Gives the access token. The user's
// row is locked first, so two sign-ins of one user are settled one after the other, whatever the process.
std::string open_session(store::Sql& sql, const std::string& user_id, const std::string& device_id, std::int64_t now_s,
                         std::int64_t expires_at);

}  // namespace tw::backend
