#pragma once
// Argument records of the commands that take one structured argument besides `AssetKey`.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace tw::commands {

struct SearchArgs {
    std::string q;
    std::optional<std::uint32_t> limit;
    std::optional<std::vector<std::string>> markets;
    std::optional<std::string> trace_id;
};

struct AlertNotificationNavigation {
    std::string owner_user_id;
    std::string code;
    std::string name;
    std::string market;
    double price = 0;
    std::optional<double> change_percent;
    std::string triggered_at;
};

struct AuthRequestArgs {
    std::string path;
    std::optional<std::string> method;  // absent or null: POST
    Json body;                          // absent or null: null
    std::optional<std::string> access_token;
};

std::expected<SearchArgs, std::string> read_search_args(const Json& value);
std::expected<AlertNotificationNavigation, std::string> read_alert_navigation(const Json& value);
std::expected<AuthRequestArgs, std::string> read_auth_request_args(const Json& value);

}  // namespace tw::commands
