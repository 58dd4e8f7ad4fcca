/*
 * Turns one GET into either a whole body or a FetchError. fetch_body() sends, checks the status,
 * then the announced length, and only then pulls pieces until the stream reports its end;
 * fetch_json() parses what was collected. Client errors pass through send_failure() until a
 * response exists and through read_failure() afterwards, so the same timeout or cancellation gets
 * a different kind depending on how far the exchange got.
 */
#include "net/fetch.hpp"

#include <utility>

#include "net/charset.hpp"
#include "util/json_depth.hpp"
#include "util/text.hpp"

namespace tw::net {

namespace {

// Request stays the kind for whatever has no closer match. The switch has no default, so a
// compiler can warn when HttpErrorKind gains a value.
FetchError send_failure(HttpError e) {
    FetchErrorKind kind = FetchErrorKind::Request;
    switch (e.kind) {
        case HttpErrorKind::Timeout:
            kind = FetchErrorKind::Timeout;
            break;
        case HttpErrorKind::Cancelled:
            kind = FetchErrorKind::Cancelled;
            break;
        case HttpErrorKind::BodyTooLarge:
            kind = FetchErrorKind::TooLarge;
            break;
        case HttpErrorKind::Body:
            kind = FetchErrorKind::Read;
            break;
        case HttpErrorKind::Request:
        case HttpErrorKind::Status:
            break;
    }
    return FetchError{kind, 0, std::move(e.message)};
}

// The fallback here is Read, so a Request or Status error met at this stage also counts as a
// broken body.
FetchError read_failure(HttpError e) {
    FetchErrorKind kind = FetchErrorKind::Read;
    switch (e.kind) {
        case HttpErrorKind::Timeout:
            kind = FetchErrorKind::ReadTimeout;
            break;
        case HttpErrorKind::Cancelled:
            kind = FetchErrorKind::ReadCancelled;
            break;
        case HttpErrorKind::BodyTooLarge:
            kind = FetchErrorKind::TooLarge;
            break;
        case HttpErrorKind::Request:
        case HttpErrorKind::Status:
        case HttpErrorKind::Body:
            break;
    }
    return FetchError{kind, 0, std::move(e.message)};
}

}  // namespace

FetchRequest FetchRequest::get(std::string url, std::optional<std::string> referer,
                               std::optional<std::chrono::milliseconds> deadline, std::size_t max_body_bytes) {
    FetchRequest r;
    r.url = std::move(url);
    if (referer) r.headers.emplace_back("Referer", std::move(*referer));
    r.deadline = deadline;
    r.max_body_bytes = max_body_bytes;
    return r;
}

asio::awaitable<std::expected<FetchedBody, FetchError>> fetch_body(HttpClient client, FetchRequest request) {
    const std::size_t cap = request.max_body_bytes;
    auto req = HttpRequest::get(std::move(request.url));
    req.headers = std::move(request.headers);
    req.timeout = request.deadline;  // the engine's own timer: one deadline for the exchange and the body
    req.max_body_bytes = cap;        // the engine stops a longer body while it arrives
    auto res = co_await client.send(std::move(req));
    if (!res) co_return std::unexpected(send_failure(std::move(res.error())));

    const int status = res->status();
    auto status_error = res->status_error();
    // status_error() covers 400 to 599 only, so the two modes differ on the rest: a 304 fails with
    // an empty detail when only_success is set and is accepted otherwise.
    if (request.only_success ? (status < 200 || status > 299) : status_error.has_value())
        co_return std::unexpected(
            FetchError{FetchErrorKind::Status, status, status_error ? status_error->message : ""});
    // Comes before on_head and reserve(): the callback is not told the length of a refused body,
    // and the reservation below cannot exceed cap.
    if (auto too_large = res->length_error(cap)) co_return std::unexpected(read_failure(std::move(*too_large)));
    if (request.on_head) request.on_head(res->content_length());

    FetchedBody out;
    out.status = status;
    if (auto type = res->header("content-type")) out.content_type.emplace(*type);
    if (auto declared = res->content_length()) out.body.reserve(static_cast<std::size_t>(*declared));
    while (true) {
        auto piece = co_await res->chunk();
        if (!piece) co_return std::unexpected(read_failure(std::move(piece.error())));
        if (!*piece) break;
        // The subtraction cannot wrap, because the collected body never grows past cap. With cap
        // 100 and 60 bytes held, a piece of 40 fits and one of 41 is refused.
        if ((*piece)->size() > cap - out.body.size())
            co_return std::unexpected(read_failure(res->too_large_error(cap)));
        if (out.body.capacity() == 0) {
            out.body = std::move(**piece);
        } else {
            out.body += **piece;
        }
        if (request.on_piece) request.on_piece((*piece)->size());
    }
    co_return out;
}

asio::awaitable<std::expected<Json, FetchError>> fetch_json(HttpClient client, FetchRequest request) {
    auto body = co_await fetch_body(std::move(client), std::move(request));
    if (!body) co_return std::unexpected(std::move(body.error()));
    auto json = parse_json_body(body->body);
    if (!json) co_return std::unexpected(FetchError{FetchErrorKind::Parse, body->status, std::move(json.error())});
    co_return std::move(*json);
}

std::expected<Json, std::string> parse_json_body(std::string_view body) {
    // The depth check runs on the raw text, before the parser builds anything from it.
    if (util::json_too_deep(body)) return std::unexpected(util::json_depth_reason());
    try {
        return Json::parse(body.begin(), body.end());
    } catch (const Json::exception& e) {
        // The exception text can quote bytes of the body, which need not be valid UTF-8.
        return std::unexpected(util::sanitize_utf8(e.what()));
    }
}

}  // namespace tw::net
