#pragma once
// Parses JSON text into the program's Json type like Json::parse, but builds each object only once all its members
// are read: an ordered object that grows copies every member it holds, so a large list under an early key would be
// copied whole when a later key arrives.
#include <string_view>

#include "util/json.hpp"

namespace tw::util {

// The value of the text, or a discarded value when it is not valid JSON. The same value Json::parse gives.
Json parse_json_text(std::string_view text);

}  // namespace tw::util
