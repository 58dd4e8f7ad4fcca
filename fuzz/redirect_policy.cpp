// The redirect rules on a reply's Location: a followed target is an http or https URL the site rule allows, a
// refusal is ASCII text, the method changes only where the rules say, and a registrable domain is a suffix of its
// host. Input: one byte choosing the status, one byte of flags (bit 0 the site rule, bits 1-2 the method, bits 3-5
// the hops so far, bits 6-7 the hop limit), then the URL first asked, a line break and the Location (none without
// the line break).
#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "net/redirect_policy.hpp"
#include "util/text.hpp"

TIDEWELL_FUZZ_TARGET(redirect_policy) {
    using namespace tw;
    using Action = net::RedirectStep::Action;
    if (size < 2) return 0;
    static constexpr std::array<int, 8> statuses{200, 301, 302, 303, 304, 307, 308, 399};
    static constexpr std::array<const char*, 4> methods{"GET", "POST", "HEAD", "PUT"};
    static constexpr std::array<long, 4> limits{0, 1, 3, 10};
    const int status = statuses[data[0] % statuses.size()];
    const net::RedirectRules rules{limits[data[1] >> 6], (data[1] & 1) != 0};
    const std::string method = methods[(data[1] >> 1) & 3];
    const long hops = (data[1] >> 3) & 7;
    const std::string_view rest = fuzz::as_text(data + 2, size - 2);
    const auto line = rest.find('\n');
    const std::string_view first = rest.substr(0, line);
    std::optional<std::string_view> location;
    if (line != std::string_view::npos) location = rest.substr(line + 1);

    const auto step = net::next_redirect_step(rules, first, first, method, status, location, hops);
    const bool judged = rules.max_redirects > 0 && net::is_redirect_status(status) && location;
    fuzz::require((step.action == Action::Return) == !judged, "only a redirect with a Location is judged");
    if (step.action == Action::Refuse) {
        fuzz::require(
            std::all_of(step.refusal.begin(), step.refusal.end(), [](char c) { return c >= 0x20 && c < 0x7F; }),
            "a refusal is printable ASCII");
    }
    if (step.action == Action::Follow) {
        fuzz::require(hops < rules.max_redirects, "no hop past the limit");
        fuzz::require(step.url.starts_with("http://") || step.url.starts_with("https://"), "a target is http or https");
        if (rules.within_site) fuzz::require(!net::redirect_refusal(first, step.url), "a target keeps to the site");
        const bool as_get = status == 303 || ((status == 301 || status == 302) && method == "POST");
        fuzz::require(step.drop_body == as_get, "the body is dropped exactly where the method turns into a GET");
        fuzz::require(step.method == (as_get && method != "HEAD" ? std::string("GET") : method),
                      "the method changes only where the rules say");
    }

    const std::string_view host = location.value_or(first);
    std::string folded = util::ascii_lower(host);
    while (!folded.empty() && folded.back() == '.') folded.pop_back();
    fuzz::require(folded.ends_with(net::registrable_domain(host)), "a registrable domain is a suffix of its host");
    return 0;
}
