/*
 * Turns the endpoint's JSON into an UpdateManifest for one target and builds the JSON that
 * describes an update. Required fields stop the reading with an error, while absent optional ones
 * are kept as empty. Only the entry for the given target is examined, so faults in other
 * platforms' entries go unnoticed.
 */
#include "shell/plugins/updater/update_manifest.hpp"

#include "util/json_depth.hpp"

namespace tw::shell::plugins {

namespace {

// A value of another type counts as absent: "version": 2 is reported as having no version text,
// and "notes": null as no notes.
std::optional<std::string> optional_text(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::expected<UpdateManifest, std::string> read_update_manifest(std::string_view text, std::string_view target) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return std::unexpected("update endpoint returned an empty manifest");
    }
    // The depth is tested before parsing, so text that is too deep never reaches the parser. It
    // ends in the same error as malformed JSON.
    Json doc = util::json_too_deep(text) ? Json(Json::value_t::discarded) : Json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return std::unexpected("update endpoint returned a manifest that is not a JSON object");
    }
    UpdateManifest m;
    auto version = optional_text(doc, "version");
    if (!version) return std::unexpected("update endpoint manifest has no version text");
    auto semver = parse_semantic_version(*version);
    if (!semver) return std::unexpected("update endpoint manifest version is not a semantic version");
    m.version = *version;
    m.semver = std::move(*semver);
    m.notes = optional_text(doc, "notes");
    m.pub_date = optional_text(doc, "pub_date");

    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) {
        return std::unexpected("update endpoint manifest has no platforms object");
    }
    auto entry = platforms->find(std::string(target));
    if (entry == platforms->end() || !entry->is_object()) {
        return std::unexpected("update endpoint manifest has no package for " + std::string(target));
    }
    auto url = optional_text(*entry, "url");
    if (!url || url->empty())
        return std::unexpected("update endpoint manifest has no package url for " + std::string(target));
    m.url = *url;
    // A missing signature is no error at this point; it becomes empty text, which signing_of
    // refuses once the version proves newer.
    m.signature = optional_text(*entry, "signature").value_or("");
    return m;
}

Json update_info_json(const UpdateManifest& manifest, std::string_view current_version) {
    Json out = Json::object();
    out["version"] = manifest.version;
    out["currentVersion"] = std::string(current_version);
    // Absent values are written as null, so all four keys are present in every reply.
    out["date"] = manifest.pub_date ? Json(*manifest.pub_date) : Json(nullptr);
    out["body"] = manifest.notes ? Json(*manifest.notes) : Json(nullptr);
    return out;
}

}  // namespace tw::shell::plugins
