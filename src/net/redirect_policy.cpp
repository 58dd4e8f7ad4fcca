/*
 * Turns one HTTP reply into a decision to return it, follow it or refuse it, without any network
 * I/O. next_redirect_step resolves the Location, applies the hop limit, then judges the absolute
 * target, under the site rule through redirect_refusal, which compares split URLs and registrable
 * domains. Nothing is kept between calls: the caller supplies the first URL, the current URL and
 * the hop count each time.
 */
#include "net/redirect_policy.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <iterator>

#include "util/text.hpp"

namespace tw::net {

namespace {

using util::ascii_lower;

struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
};

// libcurl's URL parser, the one the transfers use.
class CurlUrl {
public:
    // curl_url() gives null when memory runs out; set and get test for that and report failure.
    CurlUrl() : h_(curl_url()) {}
    ~CurlUrl() {
        if (h_) curl_url_cleanup(h_);
    }
    // The destructor frees the handle, so a copy would free it twice.
    CurlUrl(const CurlUrl&) = delete;
    CurlUrl& operator=(const CurlUrl&) = delete;

    // Setting a relative reference on a handle that already holds a URL resolves it against that
    // URL. CURLU_NON_SUPPORT_SCHEME lets schemes libcurl cannot transfer parse too, so a refusal
    // can name them.
    bool set(std::string_view url) {
        return h_ && curl_url_set(h_, CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    }
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* out = nullptr;
        if (!h_ || curl_url_get(h_, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
        std::string text(out);
        curl_free(out);
        return text;
    }

private:
    CURLU* h_;
};

std::optional<UrlParts> url_parts(std::string_view url) {
    CurlUrl u;
    if (!u.set(url)) return std::nullopt;
    auto scheme = u.get(CURLUPART_SCHEME);
    auto host = u.get(CURLUPART_HOST);
    // An omitted https port reads as 443, equal to an explicit ":443"; a scheme with no known
    // default leaves the port empty.
    auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host) return std::nullopt;
    UrlParts parts{std::move(*scheme), std::move(*host), port.value_or("")};
    for (char& c : parts.scheme) c = ascii_lower(c);
    for (char& c : parts.host) c = ascii_lower(c);
    while (!parts.host.empty() && parts.host.back() == '.') parts.host.pop_back();
    return parts;
}

bool is_ipv4_literal(std::string_view host) {
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// libcurl returns an IPv6 host in its brackets, hence "[::1]". The digit test keeps a name such as
// "127.example.com" from counting as loopback.
bool is_loopback_host(std::string_view host) {
    return host == "localhost" || host == "[::1]" || (is_ipv4_literal(host) && host.starts_with("127."));
}

RedirectStep refuse(std::string reason) {
    RedirectStep step;
    step.action = RedirectStep::Action::Refuse;
    step.refusal = std::move(reason);
    return step;
}

}  // namespace

bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> resolve_location(std::string_view base, std::string_view location) {
    CurlUrl u;
    // The order matters: base must be in the handle before location is set, or a relative location
    // has nothing to resolve against.
    if (!u.set(base) || !u.set(location)) return std::nullopt;
    return u.get(CURLUPART_URL);
}

std::string registrable_domain(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    std::string h(host);
    for (char& c : h) c = ascii_lower(c);
    if (h.empty() || h.front() == '[' || is_ipv4_literal(h)) return h;
    static constexpr std::string_view two_level[] = {
        "com.cn", "net.cn", "org.cn", "gov.cn", "edu.cn", "ac.cn",  "com.hk", "net.hk", "org.hk", "com.tw",
        "com.sg", "co.uk",  "org.uk", "co.jp",  "ne.jp",  "com.au", "net.au", "co.kr",  "co.nz",  "com.br",
    };
    auto label_start = [&](std::size_t labels) -> std::size_t {
        std::size_t at = h.size();
        for (std::size_t i = 0; i < labels; ++i) {
            const std::size_t dot = h.rfind('.', at == 0 ? 0 : at - 1);
            if (dot == std::string::npos || at == 0) return 0;
            at = dot;
            if (i + 1 < labels) continue;
            return dot + 1;
        }
        return 0;
    };
    const std::string_view last_two = std::string_view(h).substr(label_start(2));
    const bool known = std::find(std::begin(two_level), std::end(two_level), last_two) != std::end(two_level);
    return h.substr(label_start(known ? 3 : 2));
}

std::optional<std::string> redirect_refusal(std::string_view from, std::string_view to) {
    const auto f = url_parts(from);
    const auto t = url_parts(to);
    if (!f || !t) return std::string("not a valid URL");
    if (t->scheme != "https" && t->scheme != "http") return "scheme " + t->scheme + " not allowed";
    if (f->scheme == "https" && t->scheme != "https") return std::string("https to http downgrade");
    // A loopback origin may stay on http, but only on the same host and port: from localhost:8080
    // a target on localhost:9090 is refused.
    if (is_loopback_host(f->host)) {
        if (t->host != f->host || t->port != f->port) return "host other than " + f->host + ":" + f->port;
        return std::nullopt;
    }
    // Reached by http origins too, so a public http URL may be redirected to https but not to
    // another http URL.
    if (t->scheme != "https") return std::string("target not https");
    const std::string site = registrable_domain(f->host);
    if (registrable_domain(t->host) != site) return "host outside " + site;
    return std::nullopt;
}

RedirectStep next_redirect_step(const RedirectRules& rules, std::string_view first_url, std::string_view url,
                                std::string_view method, int status, std::optional<std::string_view> location,
                                long hops) {
    // The default step has Action::Return, so the caller gets the reply itself.
    if (rules.max_redirects <= 0 || !is_redirect_status(status) || !location) return {};
    const auto target = resolve_location(url, *location);
    if (!target) return refuse("redirect to (" + util::ascii_safe(*location) + ") refused: not a valid URL");
    // hops counts redirects already followed: with a limit of 10, the tenth is followed (hops is
    // 9) and the eleventh refused.
    if (hops >= rules.max_redirects)
        return refuse("Maximum (" + std::to_string(rules.max_redirects) + ") redirects followed");
    std::optional<std::string> refusal;
    if (rules.within_site) {
        // Judged against first_url, not url, so a chain of redirects cannot drift away from the
        // original site step by step.
        refusal = redirect_refusal(first_url, *target);
    } else if (!target->starts_with("http://") && !target->starts_with("https://")) {
        refusal = "scheme not allowed";
    }
    if (refusal)
        return refuse("redirect to (" + util::ascii_safe(*target) + ") refused: " + util::ascii_safe(*refusal));

    RedirectStep step;
    step.action = RedirectStep::Action::Follow;
    step.url = *target;
    step.method = std::string(method);
    // As browsers do: 303, and 301/302 after a POST, go on as a GET without a body.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
        // HEAD stays HEAD, since a GET would bring a body nobody asked for. A PUT becomes GET
        // after 303 but keeps its method and body after 301 or 302.
        if (method != "HEAD") step.method = "GET";
        step.drop_body = true;
    }
    return step;
}

}  // namespace tw::net
