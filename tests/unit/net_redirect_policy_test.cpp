// The redirect rules: the registrable domain, the site rule, and the step the client takes after each reply.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/redirect_policy.hpp"

namespace {

using tw::net::next_redirect_step;
using tw::net::RedirectRules;
using tw::net::RedirectStep;
using Action = RedirectStep::Action;

// A plain host reduces to its last two labels. Under suffixes such as com.cn or co.uk, one label
// more is kept, so finance.sina.com.cn gives sina.com.cn and not com.cn, which would put unrelated
// sites under one domain. Letters are lowered and a final dot is dropped before the comparison.
// Hosts with no domain to cut, a single label or an IP literal, come back whole.
TEST(Redirects, RegistrableDomain) {
    const std::pair<const char*, const char*> cases[] = {
        {"push2.eastmoney.com", "eastmoney.com"},
        {"finance.sina.com.cn", "sina.com.cn"},
        {"hq.sinajs.cn", "sinajs.cn"},
        {"QT.GTimg.CN.", "gtimg.cn"},
        {"a.b.example.co.uk", "example.co.uk"},
        {"localhost", "localhost"},
        {"203.0.113.7", "203.0.113.7"},
        {"[::1]", "[::1]"},
    };
    for (const auto& [host, domain] : cases) EXPECT_EQ(tw::net::registrable_domain(host), domain) << host;
}

// redirect_refusal gives the reason a hop is refused, or nullopt when it may go ahead. From an
// https URL the target must stay https within the same registrable domain; from a loopback http
// URL it must keep the exact host and port.
TEST(Redirects, OnlyHttpsWithinTheSite) {
    struct Case {
        const char* from;
        const char* to;
        // nullopt means the hop is allowed; otherwise the whole reason text has to match.
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"https://qt.gtimg.cn/q=x", "https://web.ifzq.gtimg.cn/y", std::nullopt},
        {"https://finance.sina.com.cn/a", "https://quotes.sina.com.cn/b", std::nullopt},
        {"https://qt.gtimg.cn/q=x", "http://qt.gtimg.cn/q=x", "https to http downgrade"},
        {"http://qt.gtimg.cn/q=x", "http://qt.gtimg.cn/y", "target not https"},
        {"https://hq.sinajs.cn/a", "https://evil.example/a", "host outside sinajs.cn"},
        {"https://finance.sina.com.cn/a", "https://evil.com.cn/a", "host outside sina.com.cn"},
        {"https://203.0.113.7/a", "https://203.0.113.8/a", "host outside 203.0.113.7"},
        {"https://qt.gtimg.cn/", "ftp://qt.gtimg.cn/", "scheme ftp not allowed"},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", std::nullopt},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:9090/b", "host other than 127.0.0.1:8080"},
        {"http://127.0.0.1:8080/a", "http://localhost:8080/b", "host other than 127.0.0.1:8080"},
        {"http://127.0.0.1:8080/a", "https://qt.gtimg.cn/", "host other than 127.0.0.1:8080"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tw::net::redirect_refusal(c.from, c.to), c.refusal) << c.from << " -> " << c.to;
}

// Each row runs one reply through next_redirect_step, which returns the reply as it is, follows to
// a new URL, or refuses with a message.
TEST(Redirects, TheStepAfterAReply) {
    struct Case {
        const char* what;
        RedirectRules rules;
        const char* method;
        int status;
        std::optional<std::string> location;
        // Redirects already followed: with a limit of 3, a value of 3 refuses the next one.
        long hops;
        Action action;
        // Holds the next URL for Follow and the full message for Refuse.
        std::string url_or_refusal;
        // This and drop_body are compared for Follow rows alone, so the other rows leave them at
        // their defaults.
        std::string next_method = {};
        bool drop_body = false;
    };
    const std::string first = "https://qt.gtimg.cn/q=x";
    const std::string here = "https://web.ifzq.gtimg.cn/a/b";
    // The first member is the hop limit, the second switches the site rule. A limit of 0 hands the
    // 302 back to the caller, whereas reaching a positive limit is a refusal.
    const RedirectRules site{10, true}, anywhere{10, false}, none{0, true};
    // The relative row shows the base in use: "../c?d=1" against /a/b on web.ifzq.gtimg.cn leaves
    // /a/ and lands on /c?d=1 of that host, not of the first one.
    const Case cases[] = {
        {"not a redirect", site, "GET", 200, "https://qt.gtimg.cn/", 0, Action::Return, ""},
        {"304 is not followed", site, "GET", 304, "https://qt.gtimg.cn/", 0, Action::Return, ""},
        {"no Location", site, "GET", 302, std::nullopt, 0, Action::Return, ""},
        {"redirects off", none, "GET", 302, "https://qt.gtimg.cn/", 0, Action::Return, ""},
        {"relative to the URL that answered", site, "GET", 307, "../c?d=1", 1, Action::Follow,
         "https://web.ifzq.gtimg.cn/c?d=1", "GET"},
        {"307 keeps a POST and its body", site, "POST", 307, "/p", 0, Action::Follow, "https://web.ifzq.gtimg.cn/p",
         "POST"},
        {"308 keeps a PUT", site, "PUT", 308, "/p", 0, Action::Follow, "https://web.ifzq.gtimg.cn/p", "PUT"},
        {"301 after a POST goes on as a GET", site, "POST", 301, "/p", 0, Action::Follow, "https://web.ifzq.gtimg.cn/p",
         "GET", true},
        {"302 after a DELETE keeps it", site, "DELETE", 302, "/p", 0, Action::Follow, "https://web.ifzq.gtimg.cn/p",
         "DELETE"},
        {"303 turns a PUT into a GET", site, "PUT", 303, "/p", 0, Action::Follow, "https://web.ifzq.gtimg.cn/p", "GET",
         true},
        {"303 keeps a HEAD", site, "HEAD", 303, "/p", 0, Action::Follow, "https://web.ifzq.gtimg.cn/p", "HEAD", true},
        {"the hop limit", RedirectRules{3, true}, "GET", 302, "/p", 3, Action::Refuse,
         "Maximum (3) redirects followed"},
        {"a host outside the site", site, "GET", 302, "https://evil.example/x", 1, Action::Refuse,
         "redirect to (https://evil.example/x) refused: host outside gtimg.cn"},
        {"a downgrade", site, "GET", 302, "http://qt.gtimg.cn/", 0, Action::Refuse,
         "redirect to (http://qt.gtimg.cn/) refused: https to http downgrade"},
        {"off the site rule, any host", anywhere, "GET", 302, "http://evil.example/x", 0, Action::Follow,
         "http://evil.example/x", "GET"},
        {"off the site rule, still http only", anywhere, "GET", 302, "ftp://evil.example/x", 0, Action::Refuse,
         "redirect to (ftp://evil.example/x) refused: scheme not allowed"},
        {"not a URL, quoted ASCII-safe", site, "GET", 302, "https://[bad\xff", 0, Action::Refuse,
         "redirect to (https://[bad%FF) refused: not a valid URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto location = c.location ? std::optional<std::string_view>(*c.location) : std::nullopt;
        const auto step = next_redirect_step(c.rules, first, here, c.method, c.status, location, c.hops);
        EXPECT_EQ(step.action, c.action);
        // A step carries its text in one of two members, so the action picks which to compare.
        EXPECT_EQ(c.action == Action::Refuse ? step.refusal : step.url, c.url_or_refusal);
        if (c.action != Action::Follow) continue;
        EXPECT_EQ(step.method, c.next_method);
        EXPECT_EQ(step.drop_body, c.drop_body);
    }
}

}  // namespace
