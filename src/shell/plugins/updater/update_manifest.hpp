#pragma once
// The release manifest at "/releases/latest.json" of the update host:
//   {"version": "1.9.0", "notes": "...", "pub_date": "2026-01-31T08:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../tidewell", "signature": "<base64 minisign signature file>"}}}
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/plugins/updater/semver.hpp"
#include "util/json.hpp"

namespace tw::shell::plugins {

inline constexpr std::string_view kUpdateTarget = "linux-x86_64";

struct UpdateManifest {
    std::string version;
    SemanticVersion semver;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;        // the package of kUpdateTarget
    std::string signature;  // its signature; empty when the manifest gives none
};

// Failures name the update endpoint (the manifest is unusable).
std::expected<UpdateManifest, std::string> read_update_manifest(std::string_view text,
                                                                std::string_view target = kUpdateTarget);

// What `check` answers for a newer version: {version, currentVersion, date, body}.
Json update_info_json(const UpdateManifest& manifest, std::string_view current_version);

}  // namespace tw::shell::plugins
