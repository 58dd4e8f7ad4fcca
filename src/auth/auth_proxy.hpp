#pragma once
// The account proxy: forwards one allow-listed call to the backend API with a fresh client and hands the reply
// back as {status, body}. Nothing is retried, cached or logged; the token travels only in the one request.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "auth/auth_request_args.hpp"
#include "util/json.hpp"

namespace tw::auth {

inline constexpr std::chrono::milliseconds kAuthRequestTimeout{15'000};
inline constexpr std::string_view kAuthUserAgent = "tidewell-desktop/1.1.3";
// The largest backend answer is a user's cloud watchlist, a few hundred kB at most.
inline constexpr std::size_t kAuthMaxBodyBytes = 4'194'304;

struct AuthProxyOptions {
    std::string base_url;                                     // the backend API base, ending in "/api"
    std::chrono::milliseconds timeout = kAuthRequestTimeout;  // the whole call, connect to last body byte
};

struct AuthProxyResponse {
    int status = 0;
    Json body;
};

// {"status": ..., "body": ...}
Json to_json(const AuthProxyResponse& response);

// {"error": "SERVICE_UNREACHABLE", "message": "网络繁忙，请稍后重试"}: the body of a reply that is not JSON.
Json auth_fallback_body();

// False for a token holding a control byte (below 0x20 except HTAB, or 0x7F), which cannot go in a header.
bool is_header_safe_token(std::string_view token);

boost::asio::awaitable<std::expected<AuthProxyResponse, std::string>> forward_auth_request(AuthRequestArgs args,
                                                                                           AuthProxyOptions options);

}  // namespace tw::auth
