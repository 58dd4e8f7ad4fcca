/*
 * Turns a bearer token into the signed-in user and opens the sessions such tokens stand for. Both
 * authenticate functions run check_session, which hashes the token, reads the row stored under
 * that hash and leaves the verdict to judge_session, which touches no storage. open_session is the
 * other end: it ends the user's earlier sessions, stores the hash of a new token and returns the
 * token itself. Both ends go through token_hash, so a change there leaves the stored sessions
 * unfindable.
 */
#include "backend/core/sessions.hpp"

#include <sodium.h>

#include "backend/core/queries.hpp"
#include "backend/http/body.hpp"

namespace tw::backend {

namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xf];
    }
    return out;
}

ApiError unauthorized(std::string code, std::string message) {
    return ApiError{401, std::move(code), std::move(message), Json::object()};
}

}  // namespace

// An open session has a NULL end_reason, which judge_session relies on. A user may have no phone:
// UNIQUE lets many rows hold NULL.
std::vector<store::Migration> core_migrations() {
    return {
        {"core/1-users-sessions",
         {
             R"sql(CREATE TABLE users (
                 id TEXT PRIMARY KEY,
                 phone TEXT UNIQUE,
                 email TEXT,
                 password_hash TEXT,
                 session_epoch BIGINT NOT NULL DEFAULT 0,
                 created_at BIGINT NOT NULL,
                 last_active_at BIGINT)
             )sql",
             R"sql(CREATE TABLE sessions (
                 token_hash TEXT PRIMARY KEY,
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 device_id TEXT NOT NULL,
                 created_at BIGINT NOT NULL,
                 expires_at BIGINT NOT NULL,
                 ended_at BIGINT,
                 end_reason TEXT)
             )sql",
             "CREATE INDEX sessions_by_user ON sessions (user_id)",
         },
         {}},
    };
}

std::string new_access_token() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // The length macro counts the closing NUL: 32 bytes give 43 characters, so the buffer has 44
    // and can be returned as a C string.
    char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return text;
}

std::string token_hash(std::string_view token) {
    unsigned char out[32];
    // No key and no salt: the same token must give the same hash each time, since the hash is what
    // the session is looked up by.
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
    return hex(out, sizeof out);
}

std::string new_user_id() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    return "u_" + hex(bytes, sizeof bytes);
}

namespace {

// The hash of the request's bearer token, or its 401.
std::expected<std::string, ApiError> bearer_hash(const Request& request) {
    auto token = request.bearer();
    // A missing header, another scheme and an empty token all arrive here as nothing, so they
    // share this code.
    if (!token) return std::unexpected(unauthorized("AUTH_MISSING_TOKEN", "请先登录"));
    // A token is base64url text of bounded length; anything else cannot be one of ours.
    if (token->size() > 256) return std::unexpected(unauthorized("AUTH_TOKEN_INVALID", "登录已失效，请重新登录"));
    return token_hash(*token);
}

// The session stored under a hash.
SessionRow read_session(store::Sql& sql, const std::string& hash) {
    SessionRow r;
    auto row = sql.one<std::string, std::string, long long, std::optional<std::string>, std::optional<std::string>,
                       std::optional<std::string>>(core_queries::kSession, hash);
    if (!row) return r;
    r.found = true;
    // Filled by position: the columns of kSession must keep this order, and phone must stay ahead
    // of email, as swapping two of one type would still compile.
    std::tie(r.user.user_id, r.user.device_id, r.user.expires_at, r.end_reason, r.user.phone, r.user.email) =
        std::move(*row);
    r.user.token_hash = hash;
    return r;
}

}  // namespace

// The order of the checks decides which code the client sees. A session that was superseded and
// has since expired is still reported as superseded, and the missing phone is mentioned only for a
// session that holds.
std::expected<SessionUser, ApiError> judge_session(SessionRow row, std::int64_t now_s, bool bound) {
    if (!row.found) return std::unexpected(unauthorized("AUTH_TOKEN_INVALID", "登录已失效，请重新登录"));
    if (row.end_reason == "superseded")
        return std::unexpected(unauthorized("AUTH_SESSION_SUPERSEDED", "账号已在其他设备登录，请重新登录"));
    if (row.end_reason) return std::unexpected(unauthorized("AUTH_TOKEN_REVOKED", "登录已失效，请重新登录"));
    // The expiry second itself is already too late: with expires_at 1000, a request at 999 passes
    // and one at 1000 gets the 401.
    if (row.user.expires_at <= now_s)
        return std::unexpected(unauthorized("AUTH_TOKEN_EXPIRED", "登录已过期，请重新登录"));
    if (bound && !row.user.phone)
        return std::unexpected(ApiError{403, "AUTH_PHONE_BINDING_REQUIRED", "请先绑定手机号", Json::object()});
    return std::move(row.user);
}

std::vector<std::string> signed_in_users(store::Sql& sql, std::int64_t now_s) {
    std::vector<std::string> ids;
    for (auto& [id] : sql.rows<std::string>(core_queries::kSignedInUsers, static_cast<long long>(now_s)))
        ids.push_back(std::move(id));
    return ids;
}

namespace {

// Keeps references to both arguments across the storage wait, so the services and the request must
// outlive the awaited call.
boost::asio::awaitable<std::expected<SessionUser, ApiError>> check_session(Services& services, const Request& request,
                                                                           bool bound) {
    auto hash = bearer_hash(request);
    if (!hash) co_return std::unexpected(hash.error());
    auto work = [hash = std::move(*hash)](store::Sql& sql) { return read_session(sql, hash); };
    // A storage failure leaves as a thrown StoreFailure, not as a 401, so a client is not told to
    // sign in again because the database was busy. The clock is read after this wait, so a session
    // that expired meanwhile is refused.
    SessionRow row = must(co_await services.db.read(std::move(work)));
    co_return judge_session(std::move(row), services.now_s(), bound);
}

}  // namespace

boost::asio::awaitable<std::expected<SessionUser, ApiError>> authenticate(Services& services, const Request& request) {
    return check_session(services, request, false);
}

boost::asio::awaitable<std::expected<SessionUser, ApiError>> authenticate_bound(Services& services,
                                                                                const Request& request) {
    return check_session(services, request, true);
}

std::string open_session(store::Sql& sql, const std::string& user_id, const std::string& device_id, std::int64_t now_s,
                         std::int64_t expires_at) {
    sql.exec(core_queries::kLockUser, now_s, user_id);
    // Both statements that end sessions come before the insert: the new row has the same user and
    // device, and would otherwise be open to being ended with the old ones.
    sql.exec(core_queries::kSupersedeOthers, now_s, user_id, device_id);
    sql.exec(core_queries::kRevokeSameDevice, now_s, user_id, device_id);
    const std::string token = new_access_token();
    sql.exec(core_queries::kOpenSession, token_hash(token), user_id, device_id, now_s, expires_at);
    // The plain token exists only in this return value; the table has just its hash, so a lost
    // token cannot be read back.
    return token;
}

}  // namespace tw::backend
