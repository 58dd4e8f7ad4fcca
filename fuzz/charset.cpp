// Reply text decoding. The first line of the input is the Content-Type value, the rest the body.
#include <string>

#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "net/charset.hpp"
#include "util/text.hpp"

// Decodes one body along two routes, by the full header value and by the label taken from it, and
// requires valid UTF-8 from both whatever the bytes are. The sanitizer is then checked on the same
// raw body.
TIDEWELL_FUZZ_TARGET(charset) {
    using namespace tw;
    const std::string_view input = fuzz::as_text(data, size);
    const std::size_t eol = input.find('\n');
    const std::string_view content_type = eol == std::string_view::npos ? std::string_view{} : input.substr(0, eol);
    // Input without a newline is all body, with an empty header value.
    const std::string_view body = eol == std::string_view::npos ? input : input.substr(eol + 1);

    const auto label = net::content_type_charset(content_type);
    const std::string decoded = net::decode_body(body, content_type);
    fuzz::require(!util::utf8_error(decoded), "decode_body gives valid UTF-8");
    fuzz::require(!util::utf8_error(net::decode_with_label(body, label.value_or(""))),
                  "decode_with_label gives valid UTF-8");
    (void)net::charset_for_label(content_type);

    const std::string clean = util::sanitize_utf8(body);
    fuzz::require(!util::utf8_error(clean), "sanitize_utf8 gives valid UTF-8");
    // The equality works both ways: "abc" is valid and must come back unchanged, while a lone 0xFF
    // byte is invalid and must come back changed.
    fuzz::require(!util::utf8_error(body) == (clean == body), "valid UTF-8 is kept as it is");
    (void)util::trim(body);
    return 0;
}
