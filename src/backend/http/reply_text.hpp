#pragma once
// The text of a reply body: util::dump_json with its direct text writer (the bytes of the library writer, without
// a JSON value made of every key and text; a page of messages has hundreds of them).
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace tw::backend {

std::string reply_text(const Json& value);

// Appends a text as a JSON string with the same bytes as reply_text gives it.
void append_json_text(std::string& out, std::string_view text);

}  // namespace tw::backend
