// A page's command message: the bridge's framing ({"v":1,"token":..,"cmd":..,"args":..}, bytes payloads included),
// then every argument reader of the command table over its payload, then the reply writers.
#include <string>

#include "auth/auth_request_args.hpp"
#include "commands/args.hpp"
#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "market/identity.hpp"
#include "market/search/search_command.hpp"
#include "notify/pending_navigation.hpp"
#include "shell/bridge.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace {

using namespace tw;

// Takes one message from framing to reply. The parsed request's payload is offered to every
// argument reader regardless of the command it names, so one input reaches them all; most
// mismatches just yield an error that is dropped. Assets that read successfully go on to
// validation. A JSON payload is finally echoed through the reply writers.
std::expected<std::vector<market::AssetKey>, std::string> read_assets(const Json& v) {
    if (!v.is_array()) return std::unexpected(util::invalid_type(v, "a sequence"));
    std::vector<market::AssetKey> out;
    for (const Json& e : v) {
        // The first bad element fails the whole list, so a caller does not get a partial one.
        auto a = market::read_asset_key(e);
        if (!a) return std::unexpected(a.error());
        out.push_back(std::move(*a));
    }
    return out;
}

void read_every_argument(const shell::Payload& payload, std::string_view command) {
    // get_if gives a null pointer when the payload holds bytes, so the readers also run without
    // any JSON arguments.
    const commands::Args a(std::get_if<Json>(&payload), command);
    (void)a.required("title", util::read_string);
    (void)a.required("alpha", util::read_number);
    (void)a.required("enabled", util::read_bool);
    (void)a.required("codes", util::read_string_list);
    (void)a.optional("periods", util::read_u64);
    (void)a.optional("x", util::read_number);
    (void)a.optional("navigation", notify::read_alert_navigation);
    (void)a.required("args", market::read_search_args);
    (void)a.required("args", auth::read_auth_request_args);
    if (auto asset = a.required("asset", market::read_asset_key)) (void)market::validate_asset_key(*asset);
    // Longer lists are still read, but validation is skipped for them.
    if (auto assets = a.required("assets", read_assets); assets && assets->size() <= 64)
        (void)market::validate_asset_keys(*assets);
}

}  // namespace

TIDEWELL_FUZZ_TARGET(command_args) {
    const std::string_view text = fuzz::as_text(data, size);
    // Measured on the raw text before parsing, so input nested deeper than 512 does not reach the
    // bridge parser.
    if (fuzz::json_nesting(text) > fuzz::kMaxJsonNesting) return 0;
    auto request = shell::parse_bridge_message(text);
    if (!request) return 0;
    read_every_argument(request->payload, request->command);
    if (const Json* args = std::get_if<Json>(&request->payload)) {
        // The arguments stand in for a command's result, which puts arbitrary page strings through
        // the encoder.
        const std::string reply = shell::encode_resolve(*args);
        fuzz::require(!util::utf8_error(reply), "replies are valid UTF-8");
        (void)shell::encode_reject(*args);
    }
    return 0;
}
