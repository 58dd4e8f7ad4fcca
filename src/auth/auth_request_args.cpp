/*
 * Turns the JSON arguments of auth_request into a typed record. A table names the fields and marks
 * the required one, and a callback stores the value for a given field index.
 */
#include "auth/auth_request_args.hpp"

#include <array>

#include "commands/args.hpp"
#include "util/json_reader.hpp"

namespace tw::auth {

std::expected<AuthRequestArgs, std::string> read_auth_request_args(const Json& value) {
    using commands::store;
    // The order is tied to the switch below: index 0 is path and 3 is accessToken.
    static constexpr std::array<util::FieldRule, 4> fields{
        {{"path", true}, {"method", false}, {"body", false}, {"accessToken", false}}};
    AuthRequestArgs out;
    auto read_field = [&](std::size_t i, const Json& v) -> std::optional<std::string> {
        switch (i) {
            case 0:
                return store(out.path, util::read_string(v));
            case 1:
                return store(out.method, util::read_string(v));
            case 2:
                out.body = v;
                return std::nullopt;
            default:
                return store(out.access_token, util::read_string(v));
        }
    };
    auto err = util::read_record(value, "AuthRequestArgs", fields, read_field);
    if (err) return std::unexpected(std::move(*err));
    return out;
}

}  // namespace tw::auth
