#pragma once
// The query of a request the fakes answer.
#include <string>
#include <string_view>

namespace tw::test {

// %XX and '+' decoded.
std::string percent_decode(std::string_view s);
// The decoded value of `key` in a query "a=1&b=2"; empty when it is not there.
std::string query_value(std::string_view query, std::string_view key);

}  // namespace tw::test
