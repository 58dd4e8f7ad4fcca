#pragma once
// One request as a route sees it, the reply it gives, and the failure it may give instead. A failure travels as
// ApiError {status, code, message, extra fields} and is written once, by the route table, as
// {"error", "message", extra..., "trace_id"}.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace tw::backend {

struct ApiError {
    int status = 500;
    std::string code;  // upper snake case
    std::string message;
    Json extra = Json::object();  // more fields of the failure body, before trace_id
};

ApiError bad_request(std::string message);                     // 400 INVALID_REQUEST
ApiError internal_error(std::string code = "INTERNAL_ERROR");  // 500

using Headers = std::vector<std::pair<std::string, std::string>>;

// Writes the pieces of a streamed reply; each write goes out as one chunk. False once the client is gone.
class ReplyStream {
public:
    virtual ~ReplyStream() = default;
    virtual boost::asio::awaitable<bool> write(std::string_view data) = 0;
};

struct Reply {
    int status = 200;
    Json body = Json::object();  // written as JSON unless `stream` is set
    Headers headers;
    // A streamed reply: the header goes out with `content_type`, then whatever the function writes.
    std::string content_type = "application/json; charset=utf-8";
    std::function<boost::asio::awaitable<void>(ReplyStream&)> stream;
    // A body written as JSON text already (an object, "{...}"), sent in place of `body`; a long page is written
    // straight into it instead of being made a JSON value first.
    std::string text;

    static Reply json(Json body, int status = 200) {
        Reply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    static Reply json_text(std::string object_text, int status = 200) {
        Reply r;
        r.status = status;
        r.text = std::move(object_text);
        return r;
    }
};

using Outcome = std::expected<Reply, ApiError>;

struct Request {
    std::string method;
    std::string target;                                      // as received
    std::string path;                                        // below the base path, decoded, without the query
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
    std::map<std::string, std::string> params;               // the route's {name} segments
    Headers headers;                                         // names lower-cased
    std::string body;
    std::string peer;  // the client's address
    std::string trace_id;

    std::optional<std::string_view> header(std::string_view lower_name) const;
    std::optional<std::string_view> query_value(std::string_view name) const;
    // The token of "Authorization: Bearer <token>", when there is one.
    std::optional<std::string> bearer() const;
};

using Handler = std::function<boost::asio::awaitable<Outcome>(Request&)>;

// Reads a request target ("/api/watchlist?x=1") into the request's path below `base` (decoded, without the query)
// and its decoded query pairs. A target that cannot be read is a 400; one outside `base` a 404.
std::optional<ApiError> read_request_target(std::string_view target, std::string_view base, Request& out);

}  // namespace tw::backend
