/*
 * Builds the camelCase JSON key for a snake_case member name in one pass.
 */
#include "util/record_json.hpp"

#include "util/text.hpp"

namespace tw::util {

std::string camel_case_key(std::string_view member_name) {
    std::string key;
    key.reserve(member_name.size());
    bool upper_next = false;
    for (char c : member_name) {
        if (c == '_') {
            // A run of "_" counts as one, and a leading one counts too: "_id" gives "Id".
            upper_next = true;
            continue;
        }
        key.push_back(upper_next && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        upper_next = false;
    }
    return key;
}

}  // namespace tw::util
