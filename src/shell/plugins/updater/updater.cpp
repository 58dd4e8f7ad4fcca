/*
 * Decides whether the update host offers a newer version and, on request, downloads, verifies and
 * installs it. check_for_update reads the manifest, compares versions and runs signing_of before
 * it offers anything; download_and_install begins with that same check, so it acts on a freshly
 * fetched manifest. The package stays in memory until its signature has been verified, and only
 * then goes to install_version. Failures travel as text in the std::expected, while an empty
 * optional means there was nothing to install.
 */
#include "shell/plugins/updater/updater.hpp"

#include "net/charset.hpp"
#include "net/fetch.hpp"
#include "shell/plugins/updater/minisign.hpp"
#include "util/diag.hpp"

namespace tw::shell::plugins {

namespace {

constexpr std::string_view kTarget = "shell::updater";

// The library's detail goes to the log and the fixed wording to the caller. An HTTP status failure
// is not logged, as its number is already in the returned text.
std::string network_failure(const net::FetchError& error) {
    if (error.kind != net::FetchErrorKind::Status)
        diag::event(diag::Level::Warn, kTarget, "update transfer failed", {{"error", error.detail}});
    return network_failure_text(error);
}

// The configured key and the manifest's signature: made by the key, its trusted comment verified, and that comment
// binding the version the manifest offers. So an older signed package relabelled as a newer version, or a signature
// of the right key id with bytes that do not verify, is no update.
std::expected<std::pair<MinisignPublicKey, MinisignSignature>, std::string> signing_of(const UpdaterConfig& config,
                                                                                       const UpdateManifest& m) {
    auto key = read_minisign_public_key(config.pubkey);
    if (!key) return std::unexpected(key.error());
    if (m.signature.empty())
        return std::unexpected("signature invalid: the manifest gives no signature for the package");
    auto sig = read_minisign_signature(m.signature);
    if (!sig) return std::unexpected(sig.error());
    // Must come before signed_version: until this succeeds the trusted comment is only text from
    // the manifest and proves nothing about the version.
    if (auto s = verify_trusted_comment(*key, *sig); !s) return std::unexpected(s.error());
    const auto version = signed_version(sig->trusted_comment);
    if (!version || !parse_semantic_version(*version))
        return std::unexpected("signature invalid: the signature's trusted comment names no version");
    // Compared as text, so two spellings that rank as equal versions still fail here.
    if (*version != m.version) {
        return std::unexpected("signature invalid: the package is signed as version " + *version +
                               ", not as the offered " + m.version);
    }
    return std::pair{*key, std::move(*sig)};
}

}  // namespace

Json download_event_json(const DownloadEvent& event) {
    Json out = Json::object();
    switch (event.kind) {
        case DownloadEvent::Kind::Started:
            out["event"] = "Started";
            // An unannounced length becomes null, so contentLength is present either way.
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

std::string network_failure_text(const net::FetchError& error) {
    using K = net::FetchErrorKind;
    switch (error.kind) {
        case K::Timeout:
        case K::ReadTimeout:
            return "network error: the update server did not answer in time";
        case K::Status:
            return "network error: the update server answered HTTP " + std::to_string(error.status);
        case K::Read:
        case K::TooLarge:
            return "network error: the download broke off";
        case K::Cancelled:
        case K::ReadCancelled:
            return "network error: the transfer was cancelled";
        case K::Request:
        case K::Parse:
            break;
    }
    return "network error: could not reach the update server";
}

// The parameters are taken by value because they must live in the coroutine frame across co_await;
// references to a caller's temporaries could dangle.
boost::asio::awaitable<std::expected<std::optional<UpdateManifest>, std::string>> check_for_update(
    net::HttpClient client, UpdaterConfig config) {
    if (config.endpoint.empty()) co_return std::unexpected("no update endpoint is configured");
    // Parsed before the request, so an unusable running version fails without network traffic.
    auto current = parse_semantic_version(config.current_version);
    if (!current) co_return std::unexpected("update check failed: the running version is not a semantic version");

    auto request = net::FetchRequest::get(config.endpoint, std::nullopt, config.manifest_timeout, kManifestMaxBytes);
    request.headers.emplace_back("Accept", "application/json");
    auto reply = co_await net::fetch_body(std::move(client), std::move(request));
    if (!reply) co_return std::unexpected(network_failure(reply.error()));
    // A 204 carries no body, so it has to be caught before the manifest is parsed.
    if (reply->status == 204) co_return std::nullopt;  // the server's way to say "nothing newer"

    auto manifest = read_update_manifest(net::decode_with_label(reply->body, "utf-8"));
    if (!manifest) co_return std::unexpected(manifest.error());
    // With 1.8.6 running, an offered 1.8.6 or 1.8.5 ends here and 1.9.0 goes on. The signature of
    // a version that is not newer is therefore never looked at.
    if (compare_versions(manifest->semver, *current) <= 0) co_return std::nullopt;
    if (auto s = signing_of(config, *manifest); !s) co_return std::unexpected(s.error());
    co_return std::move(*manifest);
}

boost::asio::awaitable<std::expected<std::optional<UpdateManifest>, std::string>> download_and_install(
    net::HttpClient client, UpdaterConfig config, DownloadObserver observer) {
    auto found = co_await check_for_update(client, config);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (!*found) co_return std::nullopt;
    // Refers into `found`, which may be moved from only after the last use of `manifest`.
    const UpdateManifest& manifest = **found;
    // Asked before the download, so a refusal costs no package transfer.
    if (auto ok = check_self_update(config.layout, config.executable); !ok) co_return std::unexpected(ok.error());
    // Worked out a second time because check_for_update does not hand out the key and signature,
    // which the package check below needs.
    auto signing = signing_of(config, manifest);
    if (!signing) co_return std::unexpected(signing.error());

    // An empty observer is allowed. The callbacks capture locals by reference, which holds because
    // this frame outlives the awaited fetch.
    auto notify = [&](const DownloadEvent& e) {
        if (observer) observer(e);
    };
    auto request = net::FetchRequest::get(manifest.url, std::nullopt, std::nullopt, kPackageMaxBytes);
    request.on_head = [&](std::optional<std::uint64_t> length) { notify({DownloadEvent::Kind::Started, length, 0}); };
    request.on_piece = [&](std::size_t size) { notify({DownloadEvent::Kind::Progress, std::nullopt, size}); };
    auto reply = co_await net::fetch_body(std::move(client), std::move(request));
    if (!reply) co_return std::unexpected(network_failure(reply.error()));
    // Marks the end of the transfer only: verification or installation can still fail after it.
    notify({DownloadEvent::Kind::Finished, std::nullopt, 0});
    const std::string& package = reply->body;

    // signing_of tied the version to the signature; this ties the downloaded bytes to it, and must
    // succeed before anything is installed.
    if (auto v = verify_minisign(signing->first, signing->second, package); !v) co_return std::unexpected(v.error());
    if (auto i = install_version(config.layout, manifest.version, package); !i) co_return std::unexpected(i.error());
    diag::event(diag::Level::Info, kTarget, "update installed", {{"version", manifest.version}});
    co_return std::move(*found);
}

}  // namespace tw::shell::plugins
