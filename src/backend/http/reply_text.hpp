#pragma once
// The text of a reply body: the same bytes as util::dump_json (compact, shortest round-trip doubles, non-finite
// doubles as null, bad UTF-8 replaced by U+FFFD), written in one pass into one buffer. dump_json makes a JSON
// value of every key and text it writes; a page of messages has hundreds of them.
#include <string>

#include "util/json.hpp"

namespace tw::backend {

std::string reply_text(const Json& value);

// Appends a text as a JSON string with the same bytes as reply_text gives it.
void append_json_text(std::string& out, const std::string& text);

}  // namespace tw::backend
