/*
 * Converts between bytes and base64 text by gathering each group of three bytes or four characters
 * in a 32-bit value and cutting it into pieces of the other size. Both directions rest on kB64,
 * which the decoder inverts into a lookup table on each call.
 */
#include "util/base64.hpp"

#include <array>

namespace tw::util {

namespace {
constexpr std::string_view kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as a sum because size() - 2 would wrap around for fewer than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    // One byte left fills two characters, the second topped up with zero bits: 0x4D gives "TQ==".
    if (i + 1 == bytes.size()) {
        const std::uint32_t v = bytes[i] << 16;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::array<int, 256> rev;
    rev.fill(-1);
    for (std::size_t i = 0; i < kB64.size(); ++i) rev[static_cast<unsigned char>(kB64[i])] = static_cast<int>(i);
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    // Empty text skips the loop and decodes to an empty vector, not to a failure.
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int pad = 0;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') {
                // Padding only in the last group, and only at its end.
                if (i + 4 != text.size() || k < 2) return std::nullopt;
                ++pad;
                // Padding shifts in six zero bits, so the bytes before it keep their places in v.
                v <<= 6;
                continue;
            }
            if (pad) return std::nullopt;
            const int d = rev[static_cast<unsigned char>(c)];
            if (d < 0) return std::nullopt;
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        // Each "=" drops one byte: "TWE=" yields two, "TQ==" one.
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

}  // namespace tw::util
