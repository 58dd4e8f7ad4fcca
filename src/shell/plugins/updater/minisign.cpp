/*
 * Reads minisign keys and signatures from base64 text and verifies a message against them. The
 * readers decode the outer base64, split the file into lines and decode the inner base64, checking
 * every length before copying into fixed arrays. verify_minisign then checks the key id, the
 * signature over the message and, through verify_trusted_comment, the signature over the comment.
 * Whatever decodes or verifies first makes sure that libsodium has started.
 */
#include "shell/plugins/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>

#include <optional>
#include <vector>

namespace tw::shell::plugins {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
    // The static runs sodium_init once and keeps the outcome, so a failed start is not tried
    // again. A result of 1 means it was already initialised, hence the test for >= 0.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Lines without their "\n" or "\r\n"; a final newline adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // "a\r\nb\n" gives "a" and "b", while "a\n\n" gives "a" and an empty line. The readers want
    // exact line counts, so an extra blank line at the end makes them refuse the file. The views
    // point into `text` and must not outlive it.
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string base64_encode(std::string_view data) {
    // The length from libsodium includes the terminating NUL: one byte of data needs 4 characters
    // plus the NUL, so 5, and the resize below leaves 4.
    std::string out(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes(data), data.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (!sodium_ready()) return std::nullopt;
    // An upper bound for the decoded size: 8 characters give 8 / 4 * 3 + 3 = 9 bytes of room for
    // at most 6. The extra 3 cover what the integer division drops.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // No characters are set to be ignored, so a space or line break inside the text is not
    // skipped. Because an end pointer is passed, libsodium can stop early and still return 0;
    // comparing it with the end of the text is what rejects trailing characters.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Goes from the last byte to the first, as the id is stored little-endian: the bytes 01 02 03
    // 04 05 06 07 08 print as "0807060504030201".
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
        out += kHex[*it >> 4];
        out += kHex[*it & 0xf];
    }
    return out;
}

std::expected<MinisignPublicKey, std::string> read_minisign_public_key(std::string_view base64_key_file) {
    if (!sodium_ready()) return std::unexpected("signature key invalid: the crypto library cannot start");
    auto file = base64_decode(base64_key_file);
    if (!file) return std::unexpected("signature key invalid: the public key is not base64 text");
    auto lines = split_lines(*file);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
        return std::unexpected("signature key invalid: the public key is not a minisign key file");
    }
    auto raw = base64_decode(lines[1]);
    // The 42 bytes are the algorithm (2), the key id (8) and the key (32), which is why the copies
    // below start at offsets 2 and 10. "ED" is refused here: prehashing is a property of a
    // signature, not of a key.
    if (!raw || raw->size() != 2 + 8 + 32 || raw->substr(0, 2) != "Ed") {
        return std::unexpected("signature key invalid: the public key is not an Ed25519 minisign key");
    }
    MinisignPublicKey key;
    std::copy_n(bytes(*raw) + 2, 8, key.key_id.begin());
    std::copy_n(bytes(*raw) + 10, 32, key.key.begin());
    return key;
}

std::expected<MinisignSignature, std::string> read_minisign_signature(std::string_view base64_signature_file) {
    auto file = base64_decode(base64_signature_file);
    if (!file) return std::unexpected("signature invalid: the signature is not base64 text");
    auto lines = split_lines(*file);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return std::unexpected("signature invalid: the signature is not a minisign signature file");
    }
    auto sig = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // The signature line holds 2 + 8 + 64 = 74 bytes; the global signature is a bare 64, with
    // neither algorithm nor key id. The fixed-size copies below rely on both lengths.
    if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES) {
        return std::unexpected("signature invalid: the signature lines are malformed");
    }
    const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") {
        return std::unexpected("signature invalid: unsupported signature algorithm");
    }
    MinisignSignature out;
    out.prehashed = algorithm == "ED";
    std::copy_n(bytes(*sig) + 2, 8, out.key_id.begin());
    std::copy_n(bytes(*sig) + 10, crypto_sign_BYTES, out.signature.begin());
    // Kept without its prefix, because the global signature covers only the text after "trusted
    // comment: ".
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::copy_n(bytes(*global), crypto_sign_BYTES, out.global_signature.begin());
    return out;
}

std::expected<void, std::string> check_signer(const MinisignPublicKey& key, const MinisignSignature& signature) {
    // Compares ids only, which gives a clear message for the wrong key. It proves nothing about
    // the signature itself.
    if (signature.key_id != key.key_id) {
        return std::unexpected("signature invalid: signed by key " + key_id_hex(signature.key_id) + ", expected key " +
                               key_id_hex(key.key_id));
    }
    return {};
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::string_view message) {
    if (!sodium_ready()) return std::unexpected("signature invalid: the crypto library cannot start");
    if (auto s = check_signer(key, signature); !s) return s;
    int rc;
    if (signature.prehashed) {
        // The digest must have the full 64 bytes: BLAKE2b takes the output length into its
        // computation, so a shorter one would be a different hash and no signature would match.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, bytes(message), message.size(), nullptr, 0);
        rc = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data());
    } else {
        rc = crypto_sign_verify_detached(signature.signature.data(), bytes(message), message.size(), key.key.data());
    }
    if (rc != 0) return std::unexpected("signature invalid: the package does not match its signature");
    return verify_trusted_comment(key, signature);
}

std::expected<void, std::string> verify_trusted_comment(const MinisignPublicKey& key,
                                                        const MinisignSignature& signature) {
    if (!sodium_ready()) return std::unexpected("signature invalid: the crypto library cannot start");
    if (auto s = check_signer(key, signature); !s) return s;
    // The signed bytes are the 64 of the signature followed by the comment, so a comment of 20
    // bytes gives 84. This ties the comment to that one signature. They are verified directly,
    // without prehashing, for "ED" signatures too.
    std::string signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(), bytes(signed_comment), signed_comment.size(),
                                    key.key.data()) != 0) {
        return std::unexpected("signature invalid: the trusted comment does not match its signature");
    }
    return {};
}

std::optional<std::string> signed_version(std::string_view comment) {
    constexpr std::string_view kField = "version:";
    std::optional<std::string> found;
    while (!comment.empty()) {
        const auto end = comment.find_first_of(" \t");
        const auto field = comment.substr(0, end);
        if (field.starts_with(kField)) {
            // A second version field discards the first instead of choosing between them, and
            // "version:" with no value also gives nothing. In "file:a\tversion:1.9.0" the first
            // field is passed over and the second yields "1.9.0". Repeated separators only produce
            // empty fields, which do not match.
            if (found || field.size() == kField.size()) return std::nullopt;
            found = std::string(field.substr(kField.size()));
        }
        if (end == std::string_view::npos) break;
        comment.remove_prefix(end + 1);
    }
    return found;
}

}  // namespace tw::shell::plugins
