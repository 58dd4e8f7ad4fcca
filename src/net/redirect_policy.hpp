#pragma once
// Which redirects the HTTP client follows. A redirect reply is judged before its target is contacted: the Location
// is made absolute against the URL that answered, the hop limit is checked, and under the site rule only https
// targets within the registrable domain of the URL first asked are allowed (a loopback URL: its own host and
// port). The next request's method and body follow what browsers do.
#include <optional>
#include <string>
#include <string_view>

namespace tw::net {

struct RedirectRules {
    long max_redirects = 10;  // 0: a redirect reply is returned as it is
    bool within_site = true;  // off: any http or https target is followed
};

// What the client does with one reply.
struct RedirectStep {
    enum class Action { Return, Follow, Refuse };
    Action action = Action::Return;
    std::string url;         // Follow: the next URL, absolute
    std::string method;      // Follow: the next request's method
    bool drop_body = false;  // Follow: the next request goes without the body
    std::string refusal;     // Refuse: the reason, ASCII ("redirect to (...) refused: ...")
};

// The step after a reply of `status` with `location` (its Location header, if any) to a request `method` of `url`,
// after `hops` redirects followed since `first_url`.
RedirectStep next_redirect_step(const RedirectRules& rules, std::string_view first_url, std::string_view url,
                                std::string_view method, int status, std::optional<std::string_view> location,
                                long hops);

// 301, 302, 303, 307 and 308.
bool is_redirect_status(int status);

// A Location made absolute against the URL that answered, or nothing when either is not a URL.
std::optional<std::string> resolve_location(std::string_view base, std::string_view location);

// The registrable domain of a host name: its last two labels, or its last three when the last two are a known
// two-level public suffix ("com.cn", "co.uk", ...). An IP literal or a one-label name is itself.
std::string registrable_domain(std::string_view host);

// Why a redirect from `from` to `to` (absolute URLs) is not followed under the site rule, or nothing when it is
// allowed.
std::optional<std::string> redirect_refusal(std::string_view from, std::string_view to);

}  // namespace tw::net
