#pragma once
// Text decoding of reply bodies: charset labels, byte-order marks, U+FFFD for bytes that do not decode.
#include <optional>
#include <string>
#include <string_view>

namespace tw::net {

enum class Charset { Utf8, Gbk, Gb18030, Big5, Utf16Le, Utf16Be, Windows1252, ShiftJis, EucJp, EucKr, Koi8R };

// The encoding a label names (ASCII white space trimmed, case ignored), or nothing for an unknown label.
std::optional<Charset> charset_for_label(std::string_view label);

// The charset parameter of a Content-Type value. Nothing when the value is absent, is not visible ASCII, does not
// parse as a media type or has no charset parameter.
std::optional<std::string> content_type_charset(std::optional<std::string_view> content_type);

// Decodes `bytes` with the encoding `label` names (UTF-8 when it names none). A byte-order mark at the start
// overrides the label and is removed. Never fails.
std::string decode_with_label(std::string_view bytes, std::string_view label);

// The reply rule: the Content-Type's charset, "gbk" when there is none, then decode_with_label.
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace tw::net
