/*
 * Serves the account endpoints: codes by SMS, registration, sign-in by password or code, password
 * reset, phone binding, session details and activity. A handler with a body reads it into a small
 * struct, does its checks and writes in database transactions, and returns a reply or an ApiError.
 * Handlers that sign a user in end in one shared step, which finds the user and opens the session
 * in a single transaction. Password hashing is awaited between transactions, so what was checked
 * before it is checked again in the later write.
 */
#include "backend/accounts/account_routes.hpp"

#include <memory>

#include "backend/accounts/password_tries.hpp"
#include "backend/accounts/passwords.hpp"
#include "backend/accounts/sms_codes.hpp"
#include "backend/accounts/queries.hpp"
#include "backend/core/route_guard.hpp"
#include "backend/http/body.hpp"
#include "util/diag.hpp"
#include "util/record_json.hpp"

namespace tw::backend::accounts {

namespace {

// 16,384 bytes, set through RouteOptions on each route registered below.
constexpr std::size_t kAuthBodyCap = 16 * 1024;
// Counted in bytes, as std::string::size does: 128 ASCII characters, but only 42 of three bytes
// each.
constexpr std::size_t kMaxDeviceId = 128;
// Also the code of the busy reply, so only the status (503) and the message set that one apart.
constexpr const char* kInternal = "AUTH_INTERNAL_ERROR";

ApiError error(int status, std::string code, std::string message) {
    return ApiError{status, std::move(code), std::move(message), Json::object()};
}

// One instance serves all the handlers, so they share one hasher. Handlers take the shared_ptr by
// value, which keeps the state alive while a coroutine is suspended; services is only a reference
// and must outlive it.
struct State {
    explicit State(Services& s) : services(s), hasher(s.compute, s.accounts.hash_queue) {}
    Services& services;
    PasswordHasher hasher;
};
using StatePtr = std::shared_ptr<State>;

// The part of a user that replies show. A user may lack a phone, and that alone sets
// needs_phone_binding.
struct UserRow {
    std::string id;
    std::optional<std::string> phone;
    std::optional<std::string> email;
};

Json user_json(const UserRow& u) {
    Json out = Json::object();
    out["id"] = u.id;
    out["email"] = util::field_json(u.email);
    out["phone"] = util::field_json(u.phone);
    out["needs_phone_binding"] = !u.phone.has_value();
    return out;
}

// needs_phone_binding appears both inside user and at the top level; both come from the same
// phone, so change them together.
Json sign_in_json(const UserRow& u, const std::string& token, std::int64_t expires_at) {
    Json out = Json::object();
    out["user"] = user_json(u);
    Json session = Json::object();
    session["access_token"] = token;
    session["token_type"] = "bearer";
    session["expires_at"] = expires_at;
    out["session"] = std::move(session);
    out["needs_phone_binding"] = !u.phone.has_value();
    return out;
}

// The user a query of queries::kUserById's columns finds.
std::optional<UserRow> user_by(store::Sql& sql, const store::Query& query, const std::string& value) {
    auto row = sql.one<std::string, std::optional<std::string>, std::optional<std::string>>(query, value);
    if (!row) return std::nullopt;
    UserRow u;
    std::tie(u.id, u.phone, u.email) = std::move(*row);
    return u;
}

// The refusal of a request whose hash gave no result: too many waiting, or the request ended at its deadline (whose
// own reply the route table gives).
ApiError hash_refusal(HashFailure failure) {
    if (failure == HashFailure::Busy) return error(503, kInternal, "服务繁忙，请稍后重试");
    return internal_error(kInternal);
}

// The fields of an account body, read in the order a body shape lists them: the first field that fails is the
// answer, and the fields after it are not read.
class AccountFields {
public:
    explicit AccountFields(const Json& body) : fields_(body) {}

    // The phone, in its 11-digit form.
    AccountFields& phone(std::string& out) {
        // take comes first and short-circuits: a phone that could not be read keeps its own error
        // and is not also reported as a bad number.
        if (take(fields_.text("phone"), out) && !valid_phone(out))
            failure = error(400, "AUTH_PHONE_INVALID", "请输入正确的 11 位手机号");
        return *this;
    }
    // Adds no rule of its own on the content; a scene, code or login password is judged later, by
    // the code that uses it.
    AccountFields& text(std::string_view name, std::string& out) {
        take(fields_.text(name), out);
        return *this;
    }
    // A password being set: its length in UTF-16 units is checked.
    AccountFields& new_password(std::string_view name, std::string& out) {
        if (!take(fields_.text(name), out)) return *this;
        // Units differ from bytes: a common Chinese character is three bytes in UTF-8 but one
        // unit, and an emoji outside the basic plane is four bytes but two units.
        const auto n = utf16_length(out);
        if (n < kPasswordMin)
            failure = error(400, "AUTH_PASSWORD_TOO_SHORT", "Password should be at least 6 characters");
        else if (n > kPasswordMax)
            failure = error(400, "AUTH_PASSWORD_TOO_LONG", "密码不能超过 128 位");
        return *this;
    }
    // The optional device id (none: "").
    AccountFields& device(std::string& out) {
        // An optional value does not fit take, so the test for an earlier failure is repeated
        // here; without it a bad device id would replace the first error.
        if (failure) return *this;
        auto value = fields_.optional_text("device_id");
        if (!value)
            failure = value.error();
        else if (value->value_or("").size() > kMaxDeviceId)
            failure = bad_request("field `device_id` is too long");
        else
            out = value->value_or("");
        return *this;
    }

    // Holds the first error and doubles as the stop flag: once it is set, the later steps of a
    // chain leave both it and their outputs alone.
    std::optional<ApiError> failure;

private:
    // True only when out was filled, which tells the caller whether its own check of the value
    // applies.
    bool take(std::expected<std::string, ApiError> value, std::string& out) {
        if (failure) return false;
        if (!value) {
            failure = std::move(value.error());
            return false;
        }
        out = std::move(*value);
        return true;
    }

    Fields fields_;
};

// A JSON object body read into its shape by `fill`.
template <class Body, class Fill>
std::expected<Body, ApiError> read_body(const Request& request, Fill fill) {
    auto json = json_object_body(request);
    if (!json) return std::unexpected(json.error());
    AccountFields fields(*json);
    Body body;
    // fill gets references to locals of this call, so it may fill them but must not keep them. A
    // body filled halfway is dropped when a failure was set.
    fill(fields, body);
    if (fields.failure) return std::unexpected(std::move(*fields.failure));
    return body;
}

// scene says what the code is for; send_code uses it to decide which phones are refused.
struct SendCodeBody {
    std::string phone, scene;
};
// The scene is judged after the fields are read, so a bad phone is reported before an unknown
// scene.
std::expected<SendCodeBody, ApiError> read_send_code(const Request& request) {
    auto body = read_body<SendCodeBody>(
        request, [](AccountFields& f, SendCodeBody& b) { f.phone(b.phone).text("scene", b.scene); });
    if (body && !known_scene(body->scene)) return std::unexpected(bad_request("unknown scene"));
    return body;
}

struct PasswordLoginBody {
    std::string phone, password, device;
};
// The password is read with text and not new_password: the length rules hold where a password is
// set, and a login passes on what was typed.
std::expected<PasswordLoginBody, ApiError> read_password_login(const Request& request) {
    return read_body<PasswordLoginBody>(request, [](AccountFields& f, PasswordLoginBody& b) {
        f.phone(b.phone).text("password", b.password).device(b.device);
    });
}

struct CodeLoginBody {
    std::string phone, code, device;
};
std::expected<CodeLoginBody, ApiError> read_code_login(const Request& request) {
    return read_body<CodeLoginBody>(
        request, [](AccountFields& f, CodeLoginBody& b) { f.phone(b.phone).text("code", b.code).device(b.device); });
}

struct RegisterBody {
    std::string phone, code, password, device;
};
// The order of the chain decides the reply: with both a bad phone and a short password, the client
// hears about the phone.
std::expected<RegisterBody, ApiError> read_register(const Request& request) {
    return read_body<RegisterBody>(request, [](AccountFields& f, RegisterBody& b) {
        f.phone(b.phone).text("code", b.code).new_password("password", b.password).device(b.device);
    });
}

// There is no device because a reset opens no session; the user signs in afterwards with the new
// password.
struct ResetBody {
    std::string phone, code, password;
};
// The JSON name is newPassword here but password in a registration; both end up in the password
// member.
std::expected<ResetBody, ApiError> read_reset(const Request& request) {
    return read_body<ResetBody>(request, [](AccountFields& f, ResetBody& b) {
        f.phone(b.phone).text("code", b.code).new_password("newPassword", b.password);
    });
}

// There is no device either: bind_phone takes the device id from the caller's session.
struct BindBody {
    std::string phone, code;
};
std::expected<BindBody, ApiError> read_bind(const Request& request) {
    return read_body<BindBody>(request, [](AccountFields& f, BindBody& b) { f.phone(b.phone).text("code", b.code); });
}

// The outcome of a transaction that may refuse: its value, or the refusal's error (the transaction undone).
template <class T>
using Tx = std::expected<T, ApiError>;

// A refusal inside a transaction that undoes what it did.
std::unexpected<ApiError> refuse(store::Sql& sql, ApiError e) {
    // This flag is what undoes the writes. An error returned without it lets the transaction
    // commit, which is how the count of a wrong code is kept.
    sql.rollback = true;
    return std::unexpected(std::move(e));
}

// ---- routes ----

boost::asio::awaitable<Outcome> send_code(StatePtr st, Request& request) {
    // The code is stored in one transaction, sent once that has ended, and withdrawn in a second
    // one if delivery fails. A slow delivery therefore holds no write transaction open.
    auto& services = st->services;
    auto body = read_send_code(request);
    if (!body) co_return std::unexpected(body.error());
    // Binding asks for a session, checked after the body (the other scenes are open to anyone).
    std::optional<SessionUser> caller;
    if (body->scene == "bind") {
        auto user = co_await authenticate(services, request);
        if (!user) co_return std::unexpected(user.error());
        caller = *user;
    }
    const std::string address = request.peer;
    const auto now = services.now_s();
    const SmsLimits limits = services.accounts.sms;
    // The reference captures stay valid because they name locals of this coroutine, which waits
    // for the write to finish before it goes on.
    auto work = [&, phone = body->phone, scene = body->scene](store::Sql& sql) -> Tx<IssuedCode> {
        auto owner = user_by(sql, queries::kUserByPhone, phone);
        // A plain error is enough for these three refusals, as nothing has been written yet.
        if (scene == "register" && owner)
            return std::unexpected(error(409, "AUTH_PHONE_EXISTS", "User already registered"));
        if ((scene == "reset" || scene == "login") && !owner)
            return std::unexpected(error(404, "AUTH_PHONE_NOT_FOUND", "该手机号尚未注册"));
        // caller has a value here, since bind is the scene that authenticated above. A phone that
        // already belongs to the caller passes.
        if (scene == "bind" && owner && owner->id != caller->user_id)
            return std::unexpected(error(409, "AUTH_PHONE_ALREADY_BOUND", "该手机号已绑定其他账号"));
        auto issued = issue_code(sql, limits, phone, scene, address, now);
        // Goes through refuse, so that anything issue_code wrote before it refused is undone.
        if (!issued) return refuse(sql, issued.error());
        return issued;
    };
    // Two layers of failure meet here: must deals with the store's own, and the Tx that is left
    // carries a refusal meant for the client.
    Tx<IssuedCode> issued = must(co_await services.db.write(std::move(work)));
    if (!issued) co_return std::unexpected(issued.error());

    sms::SmsMessage message{body->phone, issued->code, body->scene};
    auto delivered = co_await services.sms.send(std::move(message));
    if (!delivered) {
        // The detailed cause goes to the log only, escaped; the client gets the fixed message
        // below.
        diag::event(diag::Level::Warn, "backend::sms", "code delivery failed",
                    {{"error", diag::escape_log_text(delivered.error())}});
        // Withdraws just this code, by its id. The result of the write is dropped on purpose: the
        // client is told of the failed delivery whether or not the withdrawal worked.
        auto undo = [id = issued->id, phone = body->phone, scene = body->scene](store::Sql& sql) {
            withdraw_code(sql, id, phone, scene);
        };
        (void)co_await services.db.write(std::move(undo));
        co_return std::unexpected(error(502, "AUTH_SMS_SEND_FAILED", "验证码发送失败，请稍后重试"));
    }
    Json out = Json::object();
    out["success"] = true;
    out["expires_in"] = limits.code_lifetime_s;
    out["cooldown"] = limits.cooldown_s;
    co_return Reply::json(std::move(out));
}

// Runs a sign-in transaction: `work` gives the user (or a refusal), then a session is opened for the device.
template <class F>
boost::asio::awaitable<Outcome> sign_in_with(const StatePtr& st, const std::string& device, F find_user) {
    // find_user runs in the same transaction as open_session, so its last writes (creating the
    // user, checking the code, setting the phone) and the new session are committed or undone
    // together. If it refuses, no session is opened.
    auto& services = st->services;
    const auto now = services.now_s();
    // Worked out once, so the stored session and the reply agree: with now at 1,000 and a lifetime
    // of 3,600 both say 4,600.
    const auto expires = now + services.accounts.session_lifetime_s;
    // Carries the user and the token out of the transaction, so the reply is built only after the
    // write has succeeded.
    struct Done {
        UserRow user;
        std::string token;
    };
    auto work = [&, find_user = std::move(find_user)](store::Sql& sql) mutable -> Tx<Done> {
        auto user = find_user(sql);
        if (!user) return std::unexpected(user.error());
        return Done{*user, open_session(sql, user->id, device, now, expires)};
    };
    Tx<Done> done = must(co_await services.db.write(std::move(work)));
    if (!done) co_return std::unexpected(done.error());
    co_return Reply::json(sign_in_json(done->user, done->token, expires));
}

// Uses three database steps around one hash: count the try, read the stored password hash, then,
// once the password is verified, open the session. No transaction is open while the hash runs.
boost::asio::awaitable<Outcome> login(StatePtr st, Request& request) {
    auto body = read_password_login(request);
    if (!body) co_return std::unexpected(body.error());
    // A place for the hash is held before a try is taken: a request refused as busy never has its password
    // checked, so it counts for neither key.
    auto slot = st->hasher.reserve();
    if (!slot) co_return std::unexpected(hash_refusal(HashFailure::Busy));
    const auto now = st->services.now_s();
    const std::string address = request.peer;
    auto take = [&, phone = body->phone](store::Sql& sql) {
        auto wait = take_password_try(sql, st->services.accounts.passwords, phone, address, now);
        // A wait means the try is refused. The rollback drops whatever was written for it, so
        // requests made during a block do not add to the stored count.
        if (wait) sql.rollback = true;
        return wait;
    };
    if (must(co_await st->services.db.write(std::move(take))))
        co_return std::unexpected(error(429, "AUTH_TOO_MANY_ATTEMPTS", "尝试次数过多，请稍后再试"));
    // An unknown phone is not answered here. It leaves both strings empty and goes on to the
    // verification like a known one, so this step does not tell the client which phones exist.
    auto lookup = [phone = body->phone](store::Sql& sql) {
        std::pair<std::string, std::string> out;
        if (auto row = sql.one<std::string, std::optional<std::string>>(queries::kPasswordOf, phone)) {
            out.first = std::get<0>(*row);
            out.second = std::get<1>(*row).value_or("");
        }
        return out;
    };
    auto found = must(co_await st->services.db.read(std::move(lookup)));
    std::string given = std::move(body->password), stored = std::move(found.second);
    // Spends the place reserved above. The result has two levels: an error means that the hash did
    // not run to a result, false means that the password did not match.
    const auto ok = co_await st->hasher.verify(std::move(*slot), std::move(given), std::move(stored));
    if (!ok) co_return std::unexpected(hash_refusal(ok.error()));
    if (!*ok) co_return std::unexpected(error(401, "AUTH_INVALID_CREDENTIALS", "Invalid login credentials"));
    const std::string id = found.first;
    auto find = [id, address, phone = body->phone](store::Sql& sql) -> Tx<UserRow> {
        // Read again because the account may have changed or gone while the hash ran; the reply
        // then shows the current row.
        auto user = user_by(sql, queries::kUserById, id);
        if (!user) return std::unexpected(error(401, "AUTH_INVALID_CREDENTIALS", "Invalid login credentials"));
        // Reached only with the right password, and given the same phone and address that the try
        // was counted under.
        password_accepted(sql, phone, address);
        return *user;
    };
    co_return co_await sign_in_with(st, body->device, std::move(find));
}

boost::asio::awaitable<Outcome> login_sms(StatePtr st, Request& request) {
    auto body = read_code_login(request);
    if (!body) co_return std::unexpected(body.error());
    const auto limits = st->services.accounts.sms;
    const auto now = st->services.now_s();
    // Everything is captured by value, so the lambda can be moved into sign_in_with and run there
    // without pointing back into this frame.
    auto find = [=, phone = body->phone, code = body->code](store::Sql& sql) -> Tx<UserRow> {
        auto user = user_by(sql, queries::kUserByPhone, phone);
        if (!user) return refuse(sql, error(404, "AUTH_PHONE_NOT_FOUND", "该手机号尚未注册"));
        auto check = check_code(sql, limits, phone, "login", code, now);
        if (check != CodeCheck::Ok) return std::unexpected(code_refusal(check));  // the counted try is kept
        // Comes after the code check, so a wrong code never counts as proof of the phone.
        phone_proven(sql, phone);
        return *user;
    };
    co_return co_await sign_in_with(st, body->device, std::move(find));
}

// Register ("register": the phone must be free) and password reset ("reset": it must be registered) check the code
// before the new password is hashed, so that a wrong code or phone costs no hash; the counted try is kept, and the
// code is used up later, with the write.
boost::asio::awaitable<std::expected<std::string, ApiError>> hash_after_code_check(StatePtr st, std::string phone,
                                                                                   std::string code, std::string scene,
                                                                                   std::string password,
                                                                                   long long now) {
    const auto limits = st->services.accounts.sms;
    // Runs as a write although it changes no account, because check_code counts the try.
    auto precheck = [=](store::Sql& sql) -> Tx<bool> {
        const bool registered = user_by(sql, queries::kUserByPhone, phone).has_value();
        if (scene == "register" && registered)
            return refuse(sql, error(409, "AUTH_PHONE_EXISTS", "User already registered"));
        if (scene == "reset" && !registered) return refuse(sql, error(404, "AUTH_PHONE_NOT_FOUND", "该手机号尚未注册"));
        // The final false leaves the code usable: the caller has to present the same code again
        // once the hash is ready.
        auto check = check_code(sql, limits, phone, scene, code, now, false);
        if (check != CodeCheck::Ok) return std::unexpected(code_refusal(check));
        return true;
    };
    Tx<bool> checked = must(co_await st->services.db.write(std::move(precheck)));
    if (!checked) co_return std::unexpected(checked.error());
    // Starts after the transaction above has ended, so other writes need not wait for the hash.
    auto hashed = co_await st->hasher.hash(std::move(password));
    if (!hashed) co_return std::unexpected(hash_refusal(hashed.error()));
    // An empty result is treated as a failure, so that neither caller stores it as a password.
    if (hashed->empty()) co_return std::unexpected(internal_error(kInternal));
    co_return std::move(*hashed);
}

boost::asio::awaitable<Outcome> register_user(StatePtr st, Request& request) {
    auto body = read_register(request);
    if (!body) co_return std::unexpected(body.error());
    const auto limits = st->services.accounts.sms;
    // Taken once and used for both code checks, so the time spent on hashing does not count
    // against the code.
    const long long now = st->services.now_s();
    auto hashed =
        co_await hash_after_code_check(st, body->phone, body->code, "register", std::move(body->password), now);
    if (!hashed) co_return std::unexpected(hashed.error());
    const std::string hash = std::move(*hashed);
    auto create = [=, phone = body->phone, code = body->code](store::Sql& sql) -> Tx<UserRow> {
        // Checked again, this time using the code up: another request may have spent it while the
        // hash ran.
        auto check = check_code(sql, limits, phone, "register", code, now);
        if (check != CodeCheck::Ok) return std::unexpected(code_refusal(check));
        UserRow user{new_user_id(), phone, std::nullopt};
        // The phone may have been registered since the first check. An insert that adds no row is
        // answered as that case, and the rollback also gives the code back.
        if (sql.exec(queries::kCreateUser, user.id, phone, hash, now) != 1)
            return refuse(sql, error(409, "AUTH_PHONE_EXISTS", "User already registered"));
        return user;
    };
    co_return co_await sign_in_with(st, body->device, std::move(create));
}

boost::asio::awaitable<Outcome> reset_password(StatePtr st, Request& request) {
    auto body = read_reset(request);
    if (!body) co_return std::unexpected(body.error());
    const auto limits = st->services.accounts.sms;
    const long long now = st->services.now_s();
    auto hashed = co_await hash_after_code_check(st, body->phone, body->code, "reset", std::move(body->password), now);
    if (!hashed) co_return std::unexpected(hashed.error());
    const std::string hash = std::move(*hashed);
    auto work = [=, phone = body->phone, code = body->code](store::Sql& sql) -> Tx<bool> {
        // Looked up anew, so that the id used below belongs to whoever holds the phone now.
        auto user = user_by(sql, queries::kUserByPhone, phone);
        if (!user) return refuse(sql, error(404, "AUTH_PHONE_NOT_FOUND", "该手机号尚未注册"));
        auto check = check_code(sql, limits, phone, "reset", code, now);
        if (check != CodeCheck::Ok) return std::unexpected(code_refusal(check));
        // The new hash and the end of the old sessions belong to one transaction: if either write
        // fails, the old password and its sessions stay as they were.
        sql.exec(queries::kSetPassword, hash, user->id);
        phone_proven(sql, phone);
        // Every session signed in with the old password ends.
        sql.exec(queries::kRevokeSessions, now, user->id);
        return true;
    };
    Tx<bool> done = must(co_await st->services.db.write(std::move(work)));
    if (!done) co_return std::unexpected(done.error());
    co_return Reply::json(Json{{"success", true}});
}

boost::asio::awaitable<Outcome> bind_phone(StatePtr st, Request& request, const SessionUser& caller) {
    auto body = read_bind(request);
    if (!body) co_return std::unexpected(body.error());
    const auto limits = st->services.accounts.sms;
    const long long now = st->services.now_s();
    const std::string me = caller.user_id;
    // The try covers the whole sign-in step, because the constraint failure comes out of the
    // awaited write and not out of the lambda's return value.
    try {
        auto bind = [=, phone = body->phone, code = body->code](store::Sql& sql) -> Tx<UserRow> {
            auto owner = user_by(sql, queries::kUserByPhone, phone);
            // The caller's own number is let through, so binding it again is no conflict.
            if (owner && owner->id != me)
                return refuse(sql, error(409, "AUTH_PHONE_ALREADY_BOUND", "该手机号已绑定其他账号"));
            auto check = check_code(sql, limits, phone, "bind", code, now);
            if (check != CodeCheck::Ok) return std::unexpected(code_refusal(check));
            sql.exec(queries::kSetPhone, phone, me);
            // Read back after the update, so that the reply carries the new phone; no row means
            // that the account itself is gone.
            auto user = user_by(sql, queries::kUserById, me);
            if (!user) return refuse(sql, error(401, "AUTH_USER_NOT_FOUND", "账号不存在"));
            return *user;
        };
        // A new session is opened under the device id of the current one, and the reply has the
        // same shape as a sign-in.
        co_return co_await sign_in_with(st, caller.device_id, std::move(bind));
    } catch (const store::StoreFailure& failure) {
        // Another account took the number between the check and the write.
        if (failure.error.kind != store::StoreErrorKind::Constraint) throw;
    }
    // Reached only after a constraint failure was caught; the other paths have returned or thrown.
    co_return std::unexpected(error(409, "AUTH_PHONE_ALREADY_BOUND", "该手机号已绑定其他账号"));
}

// Answers from the SessionUser it is given, with no database call of its own. The session part has
// the expiry and the device but not the token.
boost::asio::awaitable<Outcome> me(StatePtr, Request&, const SessionUser& caller) {
    UserRow u{caller.user_id, caller.phone, caller.email};
    Json out = Json::object();
    out["user"] = user_json(u);
    Json session = Json::object();
    session["expires_at"] = caller.expires_at;
    session["device_id"] = caller.device_id;
    out["session"] = std::move(session);
    out["needs_phone_binding"] = !u.phone.has_value();
    co_return Reply::json(std::move(out));
}

boost::asio::awaitable<Outcome> activity(StatePtr st, Request&, const SessionUser& caller) {
    const long long now = st->services.now_s();
    auto work = [now, id = caller.user_id](store::Sql& sql) { sql.exec(queries::kTouchUser, now, id); };
    // The write is awaited through must before the reply is built, so a store failure is not
    // reported as success.
    must(co_await st->services.db.write(std::move(work)));
    co_return Reply::json(Json{{"success", true}});
}

// Answers both signup and signin without looking at the body. The status 410 means gone for good,
// where a 404 would leave that open.
boost::asio::awaitable<Outcome> email_retired(Request&) {
    co_return std::unexpected(error(410, "AUTH_EMAIL_RETIRED", "邮箱注册和登录已停用，请使用手机号"));
}

// Gives the tables of this family as named steps. Order matters within a step: sms_codes has to
// exist before its index. Codes are kept as code_hash, and the two counting tables are keyed by a
// name, so one table can hold counts of different kinds.
std::vector<store::Migration> migrations() {
    return {
        {"accounts/1-sms-codes",
         {
             R"sql(CREATE TABLE sms_codes (
                 id TEXT PRIMARY KEY,
                 phone TEXT NOT NULL,
                 scene TEXT NOT NULL,
                 code_hash TEXT NOT NULL,
                 created_at BIGINT NOT NULL,
                 expires_at BIGINT NOT NULL,
                 attempts BIGINT NOT NULL DEFAULT 0,
                 state TEXT NOT NULL)
             )sql",
             "CREATE INDEX sms_codes_by_phone ON sms_codes (phone, scene, state)",
             "CREATE TABLE sms_counters (name TEXT PRIMARY KEY, used BIGINT NOT NULL, expires_at BIGINT NOT NULL)",
         },
         {}},
        {"accounts/2-password-tries",
         {R"sql(CREATE TABLE password_tries (
             name TEXT PRIMARY KEY,
             tries BIGINT NOT NULL,
             blocked_until BIGINT NOT NULL,
             last_at BIGINT NOT NULL)
         )sql"},
         {}},
    };
}

// Builds the shared state once and gives it to the handlers. Routes added with Guard::Session
// receive a SessionUser as a third argument. The SMS route is open although binding needs a
// session, because send_code authenticates that scene itself.
void register_routes(RouteTable& table, Services& services) {
    auto st = std::make_shared<State>(services);
    RouteOptions options;
    options.max_body = kAuthBodyCap;
    options.internal_code = kInternal;
    add_open_route(table, "POST", "/auth/sms/send", send_code, st, options);
    add_open_route(table, "POST", "/auth/register", register_user, st, options);
    add_open_route(table, "POST", "/auth/login", login, st, options);
    add_open_route(table, "POST", "/auth/login-sms", login_sms, st, options);
    add_open_route(table, "POST", "/auth/reset-password", reset_password, st, options);
    add_route(table, services, "POST", "/auth/bind-phone", Guard::Session, bind_phone, st, options);
    add_route(table, services, "GET", "/auth/me", Guard::Session, me, st, options);
    add_route(table, services, "POST", "/auth/activity", Guard::Session, activity, st, options);
    // Added directly to the table, since this handler takes neither the state nor a session.
    table.add("POST", "/auth/signup", email_retired, options);
    table.add("POST", "/auth/signin", email_retired, options);
}

}  // namespace

// The one function here with a name outside this source; it hands over the migrations, the routes
// and the list of queries together.
Family family() { return Family{"accounts", migrations, register_routes, queries::kAll}; }

}  // namespace tw::backend::accounts
