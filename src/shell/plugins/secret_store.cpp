#include "shell/plugins/secret_store.hpp"

#include <libsecret/secret.h>

#include <fstream>
#include <iterator>

#include "shell/plugins/atomic_file.hpp"
#include "util/json.hpp"

namespace tw::shell::plugins {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"cn.morrowlab.tidewell.Secret",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

constexpr std::string_view kUnreachable = "no secret service is reachable: ";

// "no secret service is reachable: ..." when none answers on the session bus, else "secret store failed: ...".
std::string failure(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    const bool unreachable = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
    g_clear_error(&error);
    return std::string(unreachable ? kUnreachable : "secret store failed: ") + text;
}

}  // namespace

SecretStore::SecretStore(std::string application) : application_(std::move(application)) {}

std::expected<std::optional<std::string>, std::string> SecretStore::get(std::string_view key) const {
    const std::string k(key);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "application",
                                                            application_.c_str(), "key", k.c_str(), nullptr);
    if (error) return std::unexpected(failure(error));
    if (!value) return std::optional<std::string>{};
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::string out(data, length);
    secret_value_unref(value);
    return std::optional<std::string>{std::move(out)};
}

std::expected<void, std::string> SecretStore::set(std::string_view key, std::string_view value) const {
    const std::string k(key), v(value);
    const std::string label = application_ + " " + k;
    GError* error = nullptr;
    SecretValue* secret = secret_value_new(v.data(), static_cast<gssize>(v.size()), "text/plain");
    gboolean ok =
        secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error,
                                          "application", application_.c_str(), "key", k.c_str(), nullptr);
    secret_value_unref(secret);
    if (error || !ok) return std::unexpected(failure(error));
    return {};
}

std::expected<void, std::string> SecretStore::remove(std::string_view key) const {
    const std::string k(key);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "application", application_.c_str(), "key", k.c_str(),
                               nullptr);
    if (error) return std::unexpected(failure(error));
    return {};
}

KeptSecrets::KeptSecrets(SecretStore store, std::filesystem::path file)
    : store_(std::move(store)), file_(std::move(file)) {}

namespace {

// The file's secrets; an absent or unreadable file holds none.
Json read_kept(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Json::object();
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json parsed = Json::parse(text, nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

}  // namespace

std::optional<std::string> KeptSecrets::kept(std::string_view key) const {
    const Json all = read_kept(file_);
    const auto it = all.find(std::string(key));
    if (it == all.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Writes or (with no value) drops one secret of the file; the file goes when it holds none.
std::expected<void, std::string> KeptSecrets::keep(std::string_view key, std::optional<std::string_view> value) const {
    Json all = read_kept(file_);
    const std::string k(key);
    if (value) {
        all[k] = std::string(*value);
    } else {
        if (!all.contains(k)) return {};
        all.erase(k);
    }
    if (all.empty()) {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
        if (ec) return std::unexpected("could not remove " + file_.string() + ": " + ec.message());
        return {};
    }
    // Not ASCII-escaped: a value is written as the bytes it is (invalid UTF-8 is replaced, which a token never has).
    return write_file_atomically(file_, all.dump(-1, ' ', false, Json::error_handler_t::replace), 0600);
}

std::expected<std::optional<std::string>, std::string> KeptSecrets::get(std::string_view key) const {
    auto stored = store_.get(key);
    auto in_file = kept(key);
    if (!stored) {
        if (in_file) return in_file;
        return std::unexpected(std::move(stored.error()));
    }
    // The file holds only what was written while the store did not answer: it is the newer value.
    if (in_file) {
        if (store_.set(key, *in_file)) (void)keep(key, std::nullopt);
        return in_file;
    }
    return std::move(*stored);
}

std::expected<void, std::string> KeptSecrets::set(std::string_view key, std::string_view value) const {
    auto stored = store_.set(key, value);
    if (stored) return keep(key, std::nullopt);
    auto in_file = keep(key, value);
    if (!in_file) return std::unexpected(stored.error() + "; " + in_file.error());
    return {};
}

// A store that cannot be reached holds nothing written since it went away; what it held before, the next read
// hands to a program that no longer has the session and deletes it again.
std::expected<void, std::string> KeptSecrets::remove(std::string_view key) const {
    auto in_file = keep(key, std::nullopt);
    auto stored = store_.remove(key);
    if (!in_file) return in_file;
    if (!stored && stored.error().starts_with(kUnreachable)) return {};
    return stored;
}

}  // namespace tw::shell::plugins
