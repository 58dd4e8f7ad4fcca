/*
 * Parses semantic versions strictly and orders them. parse_semantic_version cuts the build text
 * and the prerelease off the end, then requires exactly three numbers in what is left.
 * compare_versions relies on that strictness, since it compares numeric identifiers by their
 * length.
 */
#include "shell/plugins/updater/semver.hpp"

#include <charconv>

namespace tw::shell::plugins {

namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::uint64_t> numeric(std::string_view s) {
    // "0" is accepted, "01" is not.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A number above 18446744073709551615 does not fit 64 bits and makes the whole version
    // invalid.
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Splits on '.'; every part must satisfy `ok`.
template <class Ok>
std::optional<std::vector<std::string>> split_dots(std::string_view s, Ok ok) {
    std::vector<std::string> out;
    while (true) {
        auto dot = s.find('.');
        auto part = s.substr(0, dot);
        // An empty text still yields one empty part, and so does a trailing dot. The predicates
        // used here refuse empty parts, so "1.0.0-" and "1.2." are both invalid.
        if (!ok(part)) return std::nullopt;
        out.emplace_back(part);
        if (dot == std::string_view::npos) return out;
        s.remove_prefix(dot + 1);
    }
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    // Build text is cut off first because it may contain '-': in "1.0.0+a-b" the dash belongs to
    // the build and starts no prerelease.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        if (!split_dots(build, is_identifier)) return std::nullopt;
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        auto pre = split_dots(text.substr(dash + 1), [](std::string_view p) {
            // "0" and "01a" pass, "01" does not. Build identifiers have no such rule, so "+001" is
            // valid.
            return is_identifier(p) && !(is_digits(p) && p.size() > 1 && p[0] == '0');
        });
        if (!pre) return std::nullopt;
        v.prerelease = std::move(*pre);
        text = text.substr(0, dash);
    }
    auto core = split_dots(text, [](std::string_view p) { return numeric(p).has_value(); });
    if (!core || core->size() != 3) return std::nullopt;
    v.major = *numeric((*core)[0]);
    v.minor = *numeric((*core)[1]);
    v.patch = *numeric((*core)[2]);
    return v;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.prerelease.empty() != b.prerelease.empty()) {
        return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
        const auto& x = a.prerelease[i];
        const auto& y = b.prerelease[i];
        const bool xn = is_digits(x), yn = is_digits(y);
        // Compared as text, so these numbers have no 64-bit limit: "9" is below "10" because it is
        // shorter, and equal lengths are decided digit by digit.
        if (xn && yn) {
            if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
            if (auto c = x <=> y; c != 0) return c;
        } else if (xn != yn) {
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;  // numbers sort first
        } else if (auto c = x <=> y; c != 0) {
            return c;
        }
    }
    // With all shared identifiers equal, the longer list is higher: 1.0.0-alpha is below
    // 1.0.0-alpha.1. Two releases compare 0 with 0 and are equal.
    return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace tw::shell::plugins
