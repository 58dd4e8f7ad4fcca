/*
 * Reads single members of reply rows and finds the row list in a datacenter reply. The list lookup
 * first separates a reply that has no rows from a malformed one, so callers can tell an empty
 * result from a failure.
 */
#include "market/market_dataset.hpp"

#include "market/date_helpers.hpp"
#include "market/quote_helpers.hpp"

namespace tw::market {

std::optional<std::string> row_text(const Json& row, std::string_view key) {
    const Json* v = json_member(row, key);
    return v ? json_text(*v) : std::nullopt;
}

std::optional<std::string> row_date(const Json& row, std::string_view key) {
    const Json* v = json_member(row, key);
    return v ? normalize_date(*v) : std::nullopt;
}

std::optional<double> row_number(const Json& row, std::string_view key) { return json_f64(json_member(row, key)); }

void collect_security_name(std::string& name, const Json& row) {
    if (!name.empty()) return;
    // A row without a name leaves the text empty, so a later row can still fill it; the first name
    // that is not empty wins.
    name = row_text(row, "SECURITY_NAME_ABBR").value_or(std::string());
}

bool is_datacenter_no_data(const Json& reply) {
    const Json* result = json_member(reply, "result");
    // A result that is present and not null rules out the no-data reading, whatever the code or
    // message says.
    if (result != nullptr && !result->is_null()) return false;
    const Json* code = json_member(reply, "code");
    if (code != nullptr && code->is_number_integer() && code->get<std::int64_t>() == kDatacenterNoDataCode) return true;
    const Json* message = json_member(reply, "message");
    return message != nullptr && message->is_string() &&
           message->get_ref<const std::string&>() == kDatacenterNoDataMessage;
}

const Json* datacenter_rows(const Json& reply) {
    // The empty list is static so that its address stays valid after the return. In the normal
    // case the pointer leads into reply and must not outlive it.
    static const Json no_rows = Json::array();
    // This test has to come first: a no-data reply has no result object and would otherwise end as
    // nullptr, the sign of a malformed reply.
    if (is_datacenter_no_data(reply)) return &no_rows;
    const Json* result = json_member(reply, "result");
    if (result == nullptr || !result->is_object()) return nullptr;
    const Json* data = json_member(*result, "data");
    if (data == nullptr || !data->is_array()) return nullptr;
    return data;
}

}  // namespace tw::market
