#pragma once
// The OS secret store (Secret Service over D-Bus, through libsecret): one secret per key of the application,
// kept in the default collection. The calls block; run them off the main thread.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tw::shell::plugins {

class SecretStore {
public:
    // Secrets are told apart by the application id and the key.
    explicit SecretStore(std::string application);

    std::expected<std::optional<std::string>, std::string> get(std::string_view key) const;
    std::expected<void, std::string> set(std::string_view key, std::string_view value) const;
    // Deleting an absent key succeeds.
    std::expected<void, std::string> remove(std::string_view key) const;

private:
    std::string application_;
};

}  // namespace tw::shell::plugins
