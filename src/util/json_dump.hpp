#pragma once
// Compact JSON text of a value, with every finite double in its shortest round-trip form ("0.1", "1e21",
// "2912.785582255083") and non-finite doubles as null. nlohmann's own dump() prints a round-trip form that is
// sometimes one digit longer than the shortest; write every command result through this function instead.
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace tw::util {

// How texts (strings and keys) are written; both give the same bytes. Library: through nlohmann's writer, a JSON
// value made of every text. Direct: escaped straight into the output, in runs, nlohmann's writer only for the rare
// text that is not valid UTF-8 (a reply of hundreds of texts wants this one).
enum class TextWriter { Library, Direct };

// Strings that are not valid UTF-8 have their bad bytes replaced by U+FFFD. Never throws for well-formed values.
std::string dump_json(const Json& value, TextWriter texts = TextWriter::Library);

// Appends a text as a JSON string, as dump_json(value, TextWriter::Direct) writes it.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tw::util
