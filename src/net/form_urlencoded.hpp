#pragma once
// The application/x-www-form-urlencoded byte rule: ASCII letters, digits and "*-._" stay, a space becomes "+",
// every other byte is %XX with upper-case hex. Boost.URL keeps "," and "+" as they are, so queries with fixed
// bytes are built here.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::net {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Appends the encoded form of `text` to `out`.
void form_urlencode_append(std::string& out, std::string_view text);
std::string form_urlencode(std::string_view text);

// "k1=v1&k2=v2" in the given order; an empty value gives "key=".
std::string form_urlencoded(const FormPairs& pairs);

// base + "?" + the encoded pairs (base + "&" + pairs when base already has a query; base alone for no pairs).
std::string with_query(std::string_view base, const FormPairs& pairs);

}  // namespace tw::net
