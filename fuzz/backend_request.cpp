// A request as the backend reads it. The first line of the input is the target, the second the Authorization
// header, the rest the body; the target is matched against the route patterns and the body read as a watchlist.
#include <string>

#include "backend/http/body.hpp"
#include "backend/http/route_table.hpp"
#include "backend/watchlist/watchlist_entries.hpp"
#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "util/json_dump.hpp"
#include "util/text.hpp"

// Splits the input into three parts and takes them through the steps of a request: target, route
// match, bearer token, body object, watchlist entries. A refused target does not end the run, so
// the token and body readers are still exercised. From the body onward each step needs the one
// before it, and a refusal there is a normal end. Only a broken guarantee on accepted input
// aborts.
TIDEWELL_FUZZ_TARGET(backend_request) {
    using namespace tw;
    const std::string_view input = fuzz::as_text(data, size);
    const auto first = input.find('\n');
    const std::string_view target = input.substr(0, first);
    // The guard matters because npos + 1 wraps to 0: without it, input lacking a newline would be
    // used a second time as header and body.
    std::string_view rest = first == std::string_view::npos ? std::string_view{} : input.substr(first + 1);
    const auto second = rest.find('\n');
    const std::string_view authorization = rest.substr(0, second);
    const std::string_view body = second == std::string_view::npos ? std::string_view{} : rest.substr(second + 1);

    // Built once and reused by later inputs. The handlers stay empty because routes are only
    // matched here, not run.
    static const backend::RouteTable routes = [] {
        backend::RouteTable t;
        backend::Handler none;
        for (const char* p : {"/watchlist", "/auth/me", "/alerts/{id}", "/alerts/{id}/trigger"}) t.add("GET", p, none);
        return t;
    }();
    backend::Request request;
    request.headers.emplace_back("authorization", std::string(authorization));
    request.body = std::string(body);
    // A false result means the target was accepted, so the path is checked only inside this
    // branch.
    if (!backend::read_request_target(target, "/api", request)) {
        fuzz::require(request.path.starts_with("/"), "a read path starts with a slash");
        auto match = routes.match("GET", request.path);
        if (match.route) {
            for (const auto& [name, value] : match.params)
                fuzz::require(!value.empty() && value.find('/') == std::string::npos, "a parameter is one segment");
        }
    }
    if (auto token = request.bearer()) fuzz::require(!token->empty(), "a bearer token is not empty");

    auto object = backend::json_object_body(request);
    if (!object) return 0;
    fuzz::require(object->is_object(), "a read body is an object");
    backend::Fields fields(*object);
    (void)fields.integer("schema_version", 0, 1'000'000);
    (void)fields.optional_text("updated_at");
    auto codes = fields.array("codes");
    if (!codes) return 0;
    auto entries = backend::watchlist::read_entries(**codes);
    if (!entries) return 0;
    // What the server stores reads back as itself.
    const std::string text = util::dump_json(*entries);
    fuzz::require(!util::utf8_error(text), "stored entries are valid UTF-8");
    // Goes through text rather than comparing in memory, so a value that changes when dumped or
    // parsed shows up as a difference.
    auto again = backend::watchlist::read_entries(Json::parse(text));
    fuzz::require(again.has_value() && *again == *entries, "stored entries read back unchanged");
    return 0;
}
