/*
 * Converts JSON arguments into typed records, each reader pairing a table of field names with a
 * switch that fills the matching members. util::read_record walks the value and hands the callback
 * a field's index and JSON value; the callback answers with an error text or nothing. An error
 * ends in std::unexpected, so a half-filled record never reaches the caller.
 */
#include "commands/arg_records.hpp"

#include <array>

#include "util/json_reader.hpp"

namespace tw::commands {

namespace {

// Stores a reader's value into `out`, or gives its error text.
template <class T, class R>
std::optional<std::string> store(T& out, R&& result) {
    // On failure `out` keeps its earlier value and the error text is moved out of the result.
    if (!result) return std::move(result.error());
    // Assignment also covers std::optional members: a plain value read from JSON makes them
    // engaged.
    out = std::move(*result);
    return std::nullopt;
}

}  // namespace

std::expected<SearchArgs, std::string> read_search_args(const Json& value) {
    // The bool marks a required field. A field's position here is the index the switch below
    // receives, so the two must change together: "markets" is third and arrives as case 2.
    static constexpr std::array<util::FieldRule, 4> fields{{
        {"q", true}, {"limit", false}, {"markets", false}, {"traceId", false}}};
    SearchArgs out;
    auto err = util::read_record(value, "SearchArgs", fields, [&](std::size_t i, const Json& v) {
        switch (i) {
            case 0: return store(out.q, util::read_string(v));
            case 1: return store(out.limit, util::read_u32(v));
            case 2: return store(out.markets, util::read_string_list(v));
            // The last field is handled by default, so a field added to the table needs its own
            // case, or its value would land in `trace_id`.
            default: return store(out.trace_id, util::read_string(v));
        }
    });
    if (err) return std::unexpected(std::move(*err));
    return out;
}

std::expected<AlertNotificationNavigation, std::string> read_alert_navigation(const Json& value) {
    // Only "changePercent" may be missing; it then stays std::nullopt, which keeps an unknown
    // change distinct from a change of 0.
    static constexpr std::array<util::FieldRule, 7> fields{{{"ownerUserId", true},
                                                            {"code", true},
                                                            {"name", true},
                                                            {"market", true},
                                                            {"price", true},
                                                            {"changePercent", false},
                                                            {"triggeredAt", true}}};
    AlertNotificationNavigation out;
    auto err = util::read_record(value, "AlertNotificationNavigation", fields, [&](std::size_t i, const Json& v) {
        switch (i) {
            case 0: return store(out.owner_user_id, util::read_string(v));
            case 1: return store(out.code, util::read_string(v));
            case 2: return store(out.name, util::read_string(v));
            case 3: return store(out.market, util::read_string(v));
            case 4: return store(out.price, util::read_number(v));
            case 5: return store(out.change_percent, util::read_number(v));
            // "triggeredAt" is kept as text and its format is not checked here.
            default: return store(out.triggered_at, util::read_string(v));
        }
    });
    if (err) return std::unexpected(std::move(*err));
    return out;
}

std::expected<AuthRequestArgs, std::string> read_auth_request_args(const Json& value) {
    static constexpr std::array<util::FieldRule, 4> fields{{
        {"path", true}, {"method", false}, {"body", false}, {"accessToken", false}}};
    AuthRequestArgs out;
    // The return type is spelled out because one case returns a bare std::nullopt and the others
    // std::optional<std::string>, which deduction would reject as different types.
    auto err = util::read_record(value, "AuthRequestArgs", fields, [&](std::size_t i, const Json& v) -> std::optional<std::string> {
        switch (i) {
            case 0: return store(out.path, util::read_string(v));
            case 1: return store(out.method, util::read_string(v));
            // The body is copied as it is, whatever its JSON type, so this case cannot fail.
            case 2: out.body = v; return std::nullopt;
            default: return store(out.access_token, util::read_string(v));
        }
    });
    if (err) return std::unexpected(std::move(*err));
    return out;
}

}  // namespace tw::commands
