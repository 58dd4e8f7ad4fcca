#pragma once
// Compact JSON text of a value, with every finite double in its shortest round-trip form ("0.1", "1e21",
// "2912.785582255083") and non-finite doubles as null. nlohmann's own dump() prints a round-trip form that is
// sometimes one digit longer than the shortest; write every command result through this function instead.
#include <string>

#include "util/json.hpp"

namespace tw::util {

// Strings that are not valid UTF-8 have their bad bytes replaced by U+FFFD. Never throws for well-formed values.
std::string dump_json(const Json& value);

}  // namespace tw::util
