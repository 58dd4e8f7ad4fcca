/*
 * Forwards one account call to the backend and reduces the reply to a status and a JSON body. The
 * route and the base address are checked before a client is built, so a refused call sends
 * nothing. Failures up to the last body byte come back as error strings, while a complete reply is
 * a success whatever its status.
 */
#include "auth/auth_proxy.hpp"

#include <utility>

#include "auth/backend_routes.hpp"
#include "net/charset.hpp"
#include "net/http_client.hpp"
#include "util/json_depth.hpp"
#include "util/json_dump.hpp"
#include "util/text.hpp"

namespace tw::auth {

namespace {

// The reply body as a JSON value, or nothing when it is not one.
std::optional<Json> parse_reply(const std::string& text) {
    // Depth is tested on the raw text, before the parser builds a value from it.
    if (util::json_too_deep(text)) return std::nullopt;
    // The false argument turns exceptions off, so bad text gives a discarded value instead.
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace

Json to_json(const AuthProxyResponse& response) {
    Json out = Json::object();
    out["status"] = response.status;
    out["body"] = response.body;
    return out;
}

Json auth_fallback_body() {
    Json out = Json::object();
    out["error"] = "SERVICE_UNREACHABLE";
    out["message"] = "网络繁忙，请稍后重试";
    return out;
}

bool is_header_safe_token(std::string_view token) {
    // Unsigned, because a signed char would make bytes from 0x80 up negative and so refuse them as
    // control bytes.
    for (unsigned char c : token) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

boost::asio::awaitable<std::expected<AuthProxyResponse, std::string>> forward_auth_request(AuthRequestArgs args,
                                                                                           AuthProxyOptions options) {
    // The route table matches exactly, so "get" has to become "GET" first.
    const std::string method = util::ascii_upper(args.method.value_or("POST"));
    auto route = resolve_auth_route(args.path, method);
    if (!route) co_return std::unexpected(std::move(route.error()));

    if (!backend_base_allowed(options.base_url))
        co_return std::unexpected("auth request failed: " + auth_route_url(options.base_url, *route) +
                                  ": plain http is accepted only for a loopback backend");

    net::HttpClientOptions client_options;
    client_options.user_agent = std::string(kAuthUserAgent);
    client_options.max_redirects = 0;  // a bearer token never follows a redirect off the route
    auto client = net::HttpClient::create(std::move(client_options));
    if (!client) co_return std::unexpected("auth client build failed: " + client.error());

    net::HttpRequest request;
    request.method = method;
    request.url = auth_route_url(options.base_url, *route);
    request.timeout = options.timeout;
    request.max_body_bytes = kAuthMaxBodyBytes;
    // A GET ignores args.body; the other methods send it even when it is null.
    if (method != "GET") {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = util::dump_json(args.body);
    }
    if (args.access_token && !args.access_token->empty()) {
        if (!is_header_safe_token(*args.access_token)) {
            co_return std::unexpected("auth request failed: " + request.url + ": invalid access token");
        }
        request.headers.emplace_back("Authorization", "Bearer " + *args.access_token);
    }
    // Kept because request is moved into send, while the later error texts still need the address.
    const std::string url = request.url;

    auto response = co_await client->send(std::move(request));
    if (!response) co_return std::unexpected("auth request failed: " + url + ": " + response.error().message);
    const int status = response->status();
    if (auto too_large = response->length_error(kAuthMaxBodyBytes))
        co_return std::unexpected("auth response read failed: " + url + ": " + too_large->message);

    auto bytes = co_await response->body();
    if (!bytes) co_return std::unexpected("auth response read failed: " + url + ": " + bytes.error().message);

    auto charset = net::content_type_charset(response->header("Content-Type"));
    const std::string text = net::decode_with_label(*bytes, charset.value_or(""));
    auto body = parse_reply(text);
    // The status survives a replaced body: a 502 with an HTML page gives 502 and the fallback.
    co_return AuthProxyResponse{status, body ? std::move(*body) : auth_fallback_body()};
}

}  // namespace tw::auth
