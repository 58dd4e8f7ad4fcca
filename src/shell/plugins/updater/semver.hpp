#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their precedence.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::shell::plugins {

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
    std::string build;                    // ignored by precedence
};

// Nothing when the text is not a semantic version (leading zeros, empty identifiers, stray characters).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: numbers, then a release above its prereleases, then the prerelease identifiers in turn.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace tw::shell::plugins
