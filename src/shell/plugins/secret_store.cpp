#include "shell/plugins/secret_store.hpp"

#include <libsecret/secret.h>

namespace tw::shell::plugins {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "cn.morrowlab.tidewell.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// "no secret service is reachable: ..." when none answers on the session bus, else "secret store failed: ...".
std::string failure(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    const bool unreachable = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
    g_clear_error(&error);
    return (unreachable ? "no secret service is reachable: " : "secret store failed: ") + text;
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
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr,
                                                    &error, "application", application_.c_str(), "key", k.c_str(),
                                                    nullptr);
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

}  // namespace tw::shell::plugins
