/*
 * Hands reply bodies to the shared JSON writer; the writer mode is chosen here.
 */
#include "backend/http/reply_text.hpp"

#include "util/json_dump.hpp"

namespace tw::backend {

std::string reply_text(const Json& value) { return util::dump_json(value, util::TextWriter::Direct); }

void append_json_text(std::string& out, std::string_view text) { util::append_json_string(out, text); }

}  // namespace tw::backend
