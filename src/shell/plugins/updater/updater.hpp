#pragma once
// Self-update: the release manifest, the newer-version decision, the download with progress events, the signature
// check against the configured key and the install into the per-user layout. Every failure text is worded for the
// interface's classifier: manifest and endpoint faults name "endpoint", signature and key faults "signature",
// transport faults "network".
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "net/fetch.hpp"
#include "net/http_client.hpp"
#include "shell/plugins/install_layout.hpp"
#include "shell/plugins/updater/update_manifest.hpp"
#include "util/json.hpp"

namespace tw::shell::plugins {

// Body caps: the manifest is a few kB; a package is the program with its assets, some tens of MB.
inline constexpr std::size_t kManifestMaxBytes = 1'048'576;
inline constexpr std::size_t kPackageMaxBytes = 268'435'456;

struct UpdaterConfig {
    std::string endpoint;         // the release manifest URL
    std::string pubkey;           // base64 of the minisign public-key file
    std::string current_version;  // the running version, "1.8.6"
    InstallLayout layout;
    std::filesystem::path executable;  // the running program as resolved at start-up
    std::chrono::milliseconds manifest_timeout{30'000};
};

struct DownloadEvent {
    enum class Kind { Started, Progress, Finished } kind = Kind::Started;
    std::optional<std::uint64_t> content_length;  // Started: the announced length, when there is one
    std::size_t chunk_length = 0;                 // Progress: bytes in this chunk
};

// {"event": "Started", "data": {"contentLength": n | null}}, {"event": "Progress", "data": {"chunkLength": n}},
// {"event": "Finished"}.
Json download_event_json(const DownloadEvent& event);

using DownloadObserver = std::function<void(const DownloadEvent&)>;

// The manifest of a newer version, or nothing when the running version is current.
boost::asio::awaitable<std::expected<std::optional<UpdateManifest>, std::string>> check_for_update(
    net::HttpClient client, UpdaterConfig config);

// Checks again; with a newer version, downloads it (reporting progress), verifies its signature and installs it.
// Answers the installed manifest, or nothing when there was no update.
boost::asio::awaitable<std::expected<std::optional<UpdateManifest>, std::string>> download_and_install(
    net::HttpClient client, UpdaterConfig config, DownloadObserver observer);

// What `download_and_install` answers the page: the installed version, or null when nothing was installed.
Json install_reply_json(const std::optional<UpdateManifest>& installed);

// The failure text of a transport error (no URL, no library text, which could carry the classifier's words).
std::string network_failure_text(const net::FetchError& error);

}  // namespace tw::shell::plugins
