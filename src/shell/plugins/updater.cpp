/*
 * Asks the update endpoint for a newer version and, when told to, downloads, verifies and installs
 * its package. check_for_update passes on only a newer version whose signature carries the
 * configured key's id. download_and_install runs that check again, gathers the package in memory,
 * verifies it and only then hands it to install_version. Failures travel as text in std::expected,
 * while an empty optional means that nothing newer was found.
 */
#include "shell/plugins/updater.hpp"

#include "net/charset.hpp"
#include "shell/plugins/minisign.hpp"
#include "util/diag.hpp"

namespace tw::shell::plugins {

namespace {

constexpr std::string_view kTarget = "shell::updater";

// The transport's own message goes to the log only; the caller gets the fixed wording of
// network_failure_text.
std::string network_failure(const net::HttpError& error) {
    diag::event(diag::Level::Warn, kTarget, "update transfer failed", {{"error", error.message}});
    return network_failure_text(error);
}

std::string status_failure(int status) {
    return "network error: the update server answered HTTP " + std::to_string(status);
}

// The configured key and the manifest's signature, read and matched by key id.
std::expected<std::pair<MinisignPublicKey, MinisignSignature>, std::string> signing_of(const UpdaterConfig& config,
                                                                                       const UpdateManifest& m) {
    // A bad configured key is reported before anything wrong in the manifest. Success means that
    // the key ids match, not that a signature was verified: that needs the package and is left to
    // verify_minisign.
    auto key = read_minisign_public_key(config.pubkey);
    if (!key) return std::unexpected(key.error());
    if (m.signature.empty()) return std::unexpected("signature invalid: the manifest gives no signature for the package");
    auto sig = read_minisign_signature(m.signature);
    if (!sig) return std::unexpected(sig.error());
    if (auto s = check_signer(*key, *sig); !s) return std::unexpected(s.error());
    return std::pair{*key, std::move(*sig)};
}

}  // namespace

// Started and Progress carry a "data" object, Finished has none. An unknown content length is sent
// as null, so "contentLength" is present either way.
Json download_event_json(const DownloadEvent& event) {
    Json out = Json::object();
    switch (event.kind) {
        case DownloadEvent::Kind::Started:
            out["event"] = "Started";
            out["data"] = Json{{"contentLength", event.content_length ? Json(*event.content_length) : Json(nullptr)}};
            break;
        case DownloadEvent::Kind::Progress:
            out["event"] = "Progress";
            out["data"] = Json{{"chunkLength", event.chunk_length}};
            break;
        case DownloadEvent::Kind::Finished:
            out["event"] = "Finished";
            break;
    }
    return out;
}

Json install_reply_json(const std::optional<UpdateManifest>& installed) {
    return installed ? Json(installed->version) : Json(nullptr);
}

std::string network_failure_text(const net::HttpError& error) {
    switch (error.kind) {
        case net::HttpErrorKind::Timeout: return "network error: the update server did not answer in time";
        case net::HttpErrorKind::Status: return status_failure(error.status);
        case net::HttpErrorKind::Body:
        case net::HttpErrorKind::BodyTooLarge: return "network error: the download broke off";
        case net::HttpErrorKind::Cancelled: return "network error: the transfer was cancelled";
        // Leaves the switch for the general "could not reach" text below it.
        case net::HttpErrorKind::Request: break;
    }
    return "network error: could not reach the update server";
}

// The parameters are taken by value so that the coroutine frame owns them across every suspension.
boost::asio::awaitable<std::expected<std::optional<UpdateManifest>, std::string>> check_for_update(
    net::HttpClient client, UpdaterConfig config) {
    if (config.endpoint.empty()) co_return std::unexpected("no update endpoint is configured");
    // Parsed before the request, so an unusable running version fails without any network traffic.
    auto current = parse_semantic_version(config.current_version);
    if (!current) co_return std::unexpected("update check failed: the running version is not a semantic version");

    auto request = net::HttpRequest::get(config.endpoint);
    request.headers.emplace_back("Accept", "application/json");
    request.timeout = config.manifest_timeout;
    request.max_body_bytes = kManifestMaxBytes;
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::unexpected(network_failure(response.error()));
    if (response->status() == 204) co_return std::nullopt;  // the server's way to say "nothing newer"
    if (response->status() < 200 || response->status() > 299) co_return std::unexpected(status_failure(response->status()));
    if (auto too_large = response->length_error(kManifestMaxBytes)) co_return std::unexpected(network_failure(*too_large));
    auto body = co_await response->body();
    if (!body) co_return std::unexpected(network_failure(body.error()));

    auto manifest = read_update_manifest(net::decode_with_label(*body, "utf-8"));
    if (!manifest) co_return std::unexpected(manifest.error());
    // An equal version is not newer, and build text does not count: 1.2.0+5 is not offered to a
    // running 1.2.0. Signing is looked at only after this, so an unsigned manifest for the current
    // version gives "nothing newer" and not an error.
    if (compare_versions(manifest->semver, *current) <= 0) co_return std::nullopt;
    if (auto s = signing_of(config, *manifest); !s) co_return std::unexpected(s.error());
    co_return std::move(*manifest);
}

boost::asio::awaitable<std::expected<std::optional<UpdateManifest>, std::string>> download_and_install(
    net::HttpClient client, UpdaterConfig config, DownloadObserver observer) {
    // Nothing is carried over from an earlier check: what gets installed is the version the
    // endpoint names now, which can differ from one reported before.
    auto found = co_await check_for_update(client, config);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (!*found) co_return std::nullopt;
    // Refers into `found`, which must therefore stay unmoved until the final co_return.
    const UpdateManifest& manifest = **found;
    // Asked before the transfer, so a refusal costs no download.
    if (auto ok = check_self_update(config.layout, config.executable); !ok) co_return std::unexpected(ok.error());
    auto signing = signing_of(config, manifest);
    if (!signing) co_return std::unexpected(signing.error());

    auto request = net::HttpRequest::get(manifest.url);
    request.max_body_bytes = kPackageMaxBytes;
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::unexpected(network_failure(response.error()));
    if (response->status() < 200 || response->status() > 299) co_return std::unexpected(status_failure(response->status()));
    if (auto too_large = response->length_error(kPackageMaxBytes)) co_return std::unexpected(network_failure(*too_large));
    auto notify = [&](const DownloadEvent& e) {
        if (observer) observer(e);
    };
    notify({DownloadEvent::Kind::Started, response->content_length(), 0});
    std::string package;
    while (true) {
        auto chunk = co_await response->chunk();
        if (!chunk) co_return std::unexpected(network_failure(chunk.error()));
        // An empty optional marks the end of the body; a broken transfer arrives as an error
        // above.
        if (!*chunk) break;
        package += **chunk;
        // Reports the size of this piece, not a running total: pieces of 1000 and 500 bytes give
        // 1000, then 500, and the observer does the adding up.
        notify({DownloadEvent::Kind::Progress, std::nullopt, (*chunk)->size()});
    }
    // Says only that all bytes have arrived. Verification and installation come next, and either
    // can still fail after the observer has seen this event.
    notify({DownloadEvent::Kind::Finished, std::nullopt, 0});

    // Must stay ahead of install_version, which then receives the same buffer that was verified.
    if (auto v = verify_minisign(signing->first, signing->second, package); !v) co_return std::unexpected(v.error());
    if (auto i = install_version(config.layout, manifest.version, package); !i) co_return std::unexpected(i.error());
    diag::event(diag::Level::Info, kTarget, "update installed", {{"version", manifest.version}});
    co_return std::move(*found);
}

}  // namespace tw::shell::plugins
