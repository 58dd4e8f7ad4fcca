#include "commands/arg_records.hpp"

#include "util/json_reader.hpp"

namespace tw::commands {

using util::RecordReader;

std::expected<SearchArgs, std::string> read_search_args(const Json& value) {
    SearchArgs out;
    RecordReader r(value, "struct SearchArgs", 4);
    r.required("q", out.q, util::read_string);
    r.optional("limit", out.limit, util::read_u32);
    r.optional("markets", out.markets, util::read_string_list);
    r.optional("traceId", out.trace_id, util::read_string);
    if (auto e = r.finish()) return std::unexpected(*e);
    return out;
}

std::expected<AlertNotificationNavigation, std::string> read_alert_navigation(const Json& value) {
    AlertNotificationNavigation out;
    RecordReader r(value, "struct AlertNotificationNavigation", 7);
    r.required("ownerUserId", out.owner_user_id, util::read_string);
    r.required("code", out.code, util::read_string);
    r.required("name", out.name, util::read_string);
    r.required("market", out.market, util::read_string);
    r.required("price", out.price, util::read_number);
    r.optional("changePercent", out.change_percent, util::read_number);
    r.required("triggeredAt", out.triggered_at, util::read_string);
    if (auto e = r.finish()) return std::unexpected(*e);
    return out;
}

std::expected<AuthRequestArgs, std::string> read_auth_request_args(const Json& value) {
    AuthRequestArgs out;
    RecordReader r(value, "struct AuthRequestArgs", 4);
    r.required("path", out.path, util::read_string);
    r.optional("method", out.method, util::read_string);
    if (const Json* body = r.field("body")) out.body = *body;
    r.optional("accessToken", out.access_token, util::read_string);
    if (auto e = r.finish()) return std::unexpected(*e);
    return out;
}

}  // namespace tw::commands
