#pragma once
// The OS secret store (Secret Service over D-Bus, through libsecret): one secret per key of the application,
// kept in the default collection. The calls block; run them off the main thread.
#include <expected>
#include <filesystem>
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

// The secrets of the program: in the secret store, and while that does not answer (no session bus, no collection
// to keep them in, an unlock refused) in a file of the program's own that only the user can read (0600, written
// atomically, a JSON object of key and value). A secret kept in the file is moved into the secret store once that
// answers; a read that the store cannot answer is answered from the file, and fails only when the file has nothing.
class KeptSecrets {
public:
    KeptSecrets(SecretStore store, std::filesystem::path file);

    std::expected<std::optional<std::string>, std::string> get(std::string_view key) const;
    std::expected<void, std::string> set(std::string_view key, std::string_view value) const;
    std::expected<void, std::string> remove(std::string_view key) const;

private:
    std::optional<std::string> kept(std::string_view key) const;
    std::expected<void, std::string> keep(std::string_view key, std::optional<std::string_view> value) const;

    SecretStore store_;
    std::filesystem::path file_;
};

}  // namespace tw::shell::plugins
