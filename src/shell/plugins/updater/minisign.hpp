#pragma once
// Minisign public keys and signatures (Ed25519, legacy "Ed" and prehashed "ED"), checked with libsodium.
// Both travel as base64 text of the whole minisign file: the key as its two lines, the signature as its four.
#include <array>
#include <cstdint>
#include <optional>
#include <expected>
#include <string>
#include <string_view>

namespace tw::shell::plugins {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The key id as minisign prints it: 16 upper-case hex digits of the little-endian number.
std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id);

// Failures read "signature key invalid: ...".
std::expected<MinisignPublicKey, std::string> read_minisign_public_key(std::string_view base64_key_file);

struct MinisignSignature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the message
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted_comment
};

// Failures read "signature invalid: ...".
std::expected<MinisignSignature, std::string> read_minisign_signature(std::string_view base64_signature_file);

// The signature was made by this key (its key id matches).
std::expected<void, std::string> check_signer(const MinisignPublicKey& key, const MinisignSignature& signature);

// Checks the signer and the global signature over the signature and its trusted comment: the comment is the key
// holder's, which needs no message to see.
std::expected<void, std::string> verify_trusted_comment(const MinisignPublicKey& key,
                                                        const MinisignSignature& signature);

// The version a trusted comment binds: its one field "version:{version}" (fields apart by tabs or spaces, as in
// "timestamp:1767225600\tfile:tidewell\tversion:1.9.0"); nothing when it has none or more than one.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Checks the signer, the signature over `message` and the global signature over the trusted comment.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::string_view message);

// Standard base64 (with padding) of arbitrary bytes, and back; nothing when the text is not base64.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tw::shell::plugins
