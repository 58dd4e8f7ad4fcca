#pragma once
// Helpers for the plugin tests: temporary folders, a minisign key pair made on the spot, coroutine runner, and the
// interface's update-error classifier.
#include <sodium.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "fakes/run_awaitable.hpp"
#include "shell/plugins/updater/minisign.hpp"

namespace tw::test {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tidewell-test-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullptr, removes) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, std::string_view content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// A minisign key pair generated for the test, writing its public-key file and signature files itself.
class TestSigningKey {
public:
    TestSigningKey() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk_.data(), sk_.data());
        randombytes_buf(id_.data(), id_.size());
    }

    // base64 of "untrusted comment: minisign public key <ID>\n<base64 of Ed|id|pk>\n": the configured form.
    std::string public_key() const {
        std::string raw = "Ed" + str(id_) + str(pk_);
        std::string file = "untrusted comment: minisign public key " + shell::plugins::key_id_hex(id_) + "\n" +
                           shell::plugins::base64_encode(raw) + "\n";
        return shell::plugins::base64_encode(file);
    }

    // base64 of the signature file of a release: the package signed with its version in the trusted comment.
    std::string sign_release(std::string_view package, const std::string& version) const {
        return sign(package, true, "timestamp:1767225600\tfile:tidewell\tversion:" + version);
    }

    // base64 of the four-line signature file over `message`.
    std::string sign(std::string_view message, bool prehashed = true,
                     std::string trusted = "timestamp:1767225600\tfile:tidewell") const {
        std::array<unsigned char, crypto_sign_BYTES> sig{};
        if (prehashed) {
            unsigned char digest[crypto_generichash_BYTES_MAX];
            crypto_generichash(digest, sizeof digest, u(message), message.size(), nullptr, 0);
            crypto_sign_detached(sig.data(), nullptr, digest, sizeof digest, sk_.data());
        } else {
            crypto_sign_detached(sig.data(), nullptr, u(message), message.size(), sk_.data());
        }
        std::string global_input = str(sig) + trusted;
        std::array<unsigned char, crypto_sign_BYTES> global{};
        crypto_sign_detached(global.data(), nullptr, u(global_input), global_input.size(), sk_.data());
        std::string file = "untrusted comment: signature from minisign secret key\n" +
                           shell::plugins::base64_encode((prehashed ? "ED" : "Ed") + str(id_) + str(sig)) + "\n" +
                           "trusted comment: " + trusted + "\n" + shell::plugins::base64_encode(str(global)) + "\n";
        return shell::plugins::base64_encode(file);
    }

private:
    template <std::size_t N>
    static std::string str(const std::array<unsigned char, N>& a) {
        return std::string(reinterpret_cast<const char*>(a.data()), N);
    }
    static const unsigned char* u(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk_{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk_{};
    std::array<unsigned char, 8> id_{};
};

// The interface's rule for update-check failures: first match wins, case-insensitive.
inline std::string classify_update_error(std::string message) {
    std::transform(message.begin(), message.end(), message.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto has = [&](std::initializer_list<std::string_view> words) {
        return std::any_of(words.begin(), words.end(),
                           [&](std::string_view w) { return message.find(w) != std::string::npos; });
    };
    if (has({"endpoint", "empty", "missing"})) return "NO_ENDPOINT";
    if (has({"signature", "invalid signature", "pubkey"})) return "SIGNATURE";
    if (has({"network", "connect", "timeout", "fetch"})) return "NETWORK";
    return "UNKNOWN";
}

}  // namespace tw::test
