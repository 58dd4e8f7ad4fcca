#pragma once
// Standard base64 (RFC 4648 alphabet, with padding).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::util {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Nothing unless the text is whole groups of four, padded only at its end.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace tw::util
