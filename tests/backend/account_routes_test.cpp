// The account routes on both engines: registration and the two sign-ins, the four code scenes with their limits,
// reset, phone binding, /auth/me and /auth/activity, and sessions ended by a sign-in on another device.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>

#include "backend_harness.hpp"
#include "fakes/fake_http_server.hpp"
#include "util/diag.hpp"
#include "util/json_dump.hpp"

namespace tw::test {
namespace {

// Drives the account routes over HTTP, once per database engine. The helpers build on each other:
// register_user takes its code from code_for, which calls send_code and then reads the delivery
// that codes_ recorded. Tests move time with clock_ and change limits in accounts_, restarting the
// server so that it starts with the new values. Helpers that return a reply leave the status to
// the caller, so refusals can be tested with them too.
class AccountRoutes : public BackendTest {
protected:
    // Returns the reply unchecked. The token matters to the bind scene, which is refused without
    // one; the other scenes are asked for without signing in.
    HttpReply send_code(const std::string& phone, const std::string& scene, const std::string& token = {}) {
        return call("POST", "/api/auth/sms/send", Json{{"phone", phone}, {"scene", scene}}, token);
    }
    // Sends a code and gives it as delivered.
    std::string code_for(const std::string& phone, const std::string& scene, const std::string& token = {}) {
        auto r = send_code(phone, scene, token);
        EXPECT_EQ(r.status, 200) << r.raw;
        auto last = codes_->last();
        EXPECT_TRUE(last.has_value());
        // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a
        // value, so a missing delivery is handled here before it is dereferenced.
        if (!last) return "";
        EXPECT_EQ(last->phone, phone);
        EXPECT_EQ(last->scene, scene);
        return last->code;
    }
    HttpReply register_user(const std::string& phone, const std::string& password = "secret1",
                            const std::string& device = "device-a") {
        // This send takes the phone's cooldown for the register scene, so a test that asks for
        // another registration code for this phone soon afterwards must allow for it.
        const auto code = code_for(phone, "register");
        return call("POST", "/api/auth/register",
                    Json{{"phone", phone}, {"code", code}, {"password", password}, {"device_id", device}});
    }
    HttpReply login(const std::string& phone, const std::string& password, const std::string& device = "device-a") {
        return call("POST", "/api/auth/login", Json{{"phone", phone}, {"password", password}, {"device_id", device}});
    }
    // Restarts behind a proxy on loopback, so that each request can name its client address.
    void start_behind_proxy() {
        // The running server is stopped first. Changes a test made to accounts_ before calling
        // this take effect with the same restart.
        stop();
        backend::ServerOptions server;
        server.trusted_proxies = {"127.0.0.1"};
        start(server);
    }
    HttpReply login_from(const std::string& client, const std::string& phone, const std::string& password) {
        // A connection of its own per call lets several threads call this at once, with no
        // exchange shared between them.
        HttpConnection c(port());
        return c.call("POST", "/api/auth/login", util::dump_json(Json{{"phone", phone}, {"password", password}}),
                      {{"X-Forwarded-For", client}});
    }
};

// Checks the common shape of a successful sign-in, whichever route made it. The ASSERT leaves this
// helper only; the calling test goes on.
void expect_sign_in(const HttpReply& r, const std::string& phone) {
    ASSERT_EQ(r.status, 200) << r.raw;
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.body.items()) keys.push_back(k);
    // Comparing vectors checks the order of the members as well as their names, and an added
    // member fails too.
    EXPECT_EQ(keys, (std::vector<std::string>{"user", "session", "needs_phone_binding", "trace_id"}));
    EXPECT_TRUE(r.body["user"]["id"].is_string());
    EXPECT_EQ(r.body["user"]["phone"], phone);
    EXPECT_TRUE(r.body["user"].contains("email"));
    EXPECT_EQ(r.body["user"]["needs_phone_binding"], false);
    EXPECT_EQ(r.body["needs_phone_binding"], false);
    const std::string token = r.body["session"]["access_token"];
    // A base64-style character carries 6 bits, so 256 bits need 256 / 6 = 42.67, rounded up to 43
    // characters.
    EXPECT_GE(token.size(), 43u);  // 256 random bits
    EXPECT_EQ(r.body["session"]["token_type"], "bearer");
    EXPECT_TRUE(r.body["session"]["expires_at"].is_number_integer());
}

TEST_P(AccountRoutes, RegisterThenSignInWithPasswordOrCode) {
    auto reg = register_user("13800000001");
    expect_sign_in(reg, "13800000001");
    EXPECT_TRUE(reg.body["user"]["email"].is_null());
    const std::string token = reg.body["session"]["access_token"];
    const std::string id = reg.body["user"]["id"];

    auto me = call("GET", "/api/auth/me", std::nullopt, token);
    ASSERT_EQ(me.status, 200) << me.raw;
    EXPECT_EQ(me.body["user"]["id"], id);
    EXPECT_EQ(me.body["user"]["phone"], "13800000001");
    EXPECT_EQ(me.body["needs_phone_binding"], false);
    // Registration and /auth/me must report the same expiry for one session.
    EXPECT_EQ(me.body["session"]["expires_at"], reg.body["session"]["expires_at"]);
    EXPECT_EQ(call("POST", "/api/auth/activity", Json::object(), token).body["success"], true);

    // The same phone cannot register twice, nor ask for a registration code.
    expect_error(send_code("13800000001", "register"), 409, "AUTH_PHONE_EXISTS");
    // The answer is about the existing account and not the cooldown, although this phone's
    // registration code went out with no clock advance since.
    EXPECT_EQ(send_code("13800000001", "register").body["message"], "User already registered");

    auto pw = login("13800000001", "secret1", "device-a");
    expect_sign_in(pw, "13800000001");
    EXPECT_EQ(pw.body["user"]["id"], id);
    // Signing in again on the same device still issues a new token.
    EXPECT_NE(pw.body["session"]["access_token"], token);
    expect_error(login("13800000001", "secret2"), 401, "AUTH_INVALID_CREDENTIALS");
    // A phone without an account gets the same status and error code as a wrong password, so the
    // reply does not tell the two apart.
    expect_error(login("13900000009", "secret1"), 401, "AUTH_INVALID_CREDENTIALS");
    EXPECT_EQ(login("13900000009", "secret1").body["message"], "Invalid login credentials");

    clock_->advance_s(61);
    const auto code = code_for("13800000001", "login");
    auto sms =
        call("POST", "/api/auth/login-sms", Json{{"phone", "13800000001"}, {"code", code}, {"device_id", "device-a"}});
    expect_sign_in(sms, "13800000001");
    // A sign-in by code reaches the account made at registration and does not create a second one.
    EXPECT_EQ(sms.body["user"]["id"], id);
    // A code is used once.
    expect_error(call("POST", "/api/auth/login-sms", Json{{"phone", "13800000001"}, {"code", code}}), 400,
                 "AUTH_SMS_CODE_INVALID");
    // Codes for sign-in and reset only go to registered phones.
    expect_error(send_code("13900000009", "login"), 404, "AUTH_PHONE_NOT_FOUND");
    expect_error(send_code("13900000009", "reset"), 404, "AUTH_PHONE_NOT_FOUND");
}

// Sends quotes, comment marks and LIKE wildcards through the password, device and code fields.
// Values must come back or match exactly, and none may act as SQL.
TEST_P(AccountRoutes, MetacharactersInTextFieldsAreOnlyData) {
    const std::string password = "'); DROP TABLE users; --\"\\%_";
    const std::string device = "dev'; UPDATE sessions SET end_reason = NULL; --";
    auto reg = register_user("13800000001", password, device);
    ASSERT_EQ(reg.status, 200) << reg.raw;
    const std::string token = reg.body["session"]["access_token"];
    // The device text is read back through the session, which shows it was stored unchanged,
    // quotes included.
    EXPECT_EQ(call("GET", "/api/auth/me", std::nullopt, token).body["session"]["device_id"], device);
    expect_sign_in(login("13800000001", password, device), "13800000001");
    expect_error(login("13800000001", "' OR '1'='1"), 401, "AUTH_INVALID_CREDENTIALS");
    expect_error(call("POST", "/api/auth/login-sms", Json{{"phone", "13800000001"}, {"code", "1' OR 1=1 --"}}), 400,
                 "AUTH_SMS_CODE_INVALID");
    // The tables are all still there.
    clock_->advance_s(61);
    // A login code goes to registered phones only, so a 200 here also shows that the user row
    // survived.
    EXPECT_EQ(send_code("13800000001", "login").status, 200);
}

// Each row is refused for one field. No code is sent in this test, so the password rows also show
// that length is judged before the code: otherwise 123456 would be refused first.
TEST_P(AccountRoutes, FieldsAreChecked) {
    struct Case {
        const char* name;
        const char* path;
        Json body;
        int status;
        const char* code;
    };
    const std::vector<Case> cases{
        {"phone too short", "/api/auth/sms/send", Json{{"phone", "1380000000"}, {"scene", "register"}}, 400,
         "AUTH_PHONE_INVALID"},
        {"phone second digit", "/api/auth/sms/send", Json{{"phone", "12800000000"}, {"scene", "register"}}, 400,
         "AUTH_PHONE_INVALID"},
        {"phone as number", "/api/auth/sms/send", Json{{"phone", 13800000000LL}, {"scene", "register"}}, 400,
         "INVALID_REQUEST"},
        {"phone with SQL", "/api/auth/login", Json{{"phone", "1' OR '1'='1"}, {"password", "x"}}, 400,
         "AUTH_PHONE_INVALID"},
        {"unknown scene", "/api/auth/sms/send", Json{{"phone", "13800000001"}, {"scene", "signup"}}, 400,
         "INVALID_REQUEST"},
        {"bind without token", "/api/auth/sms/send", Json{{"phone", "13800000001"}, {"scene", "bind"}}, 401,
         "AUTH_MISSING_TOKEN"},
        {"password too short", "/api/auth/register",
         Json{{"phone", "13800000001"}, {"code", "123456"}, {"password", "12345"}}, 400, "AUTH_PASSWORD_TOO_SHORT"},
        {"password too long", "/api/auth/register",
         Json{{"phone", "13800000001"}, {"code", "123456"}, {"password", std::string(129, 'p')}}, 400,
         "AUTH_PASSWORD_TOO_LONG"},
        {"new password too short", "/api/auth/reset-password",
         Json{{"phone", "13800000001"}, {"code", "123456"}, {"newPassword", "abc"}}, 400, "AUTH_PASSWORD_TOO_SHORT"},
        {"code missing", "/api/auth/login-sms", Json{{"phone", "13800000001"}}, 400, "INVALID_REQUEST"},
        {"device id not text", "/api/auth/login",
         Json{{"phone", "13800000001"}, {"password", "secret1"}, {"device_id", 7}}, 400, "INVALID_REQUEST"},
        {"email sign-up", "/api/auth/signup", Json{{"email", "a@b.c"}, {"password", "secret1"}}, 410,
         "AUTH_EMAIL_RETIRED"},
        {"email sign-in", "/api/auth/signin", Json{{"email", "a@b.c"}, {"password", "secret1"}}, 410,
         "AUTH_EMAIL_RETIRED"},
        {"me without token", "/api/auth/me", nullptr, 401, "AUTH_MISSING_TOKEN"},
        {"activity with a bad token", "/api/auth/activity", Json::object(), 401, "AUTH_TOKEN_INVALID"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The method follows from the path, since /auth/me is the one GET in the table; its null
        // body is never sent.
        const bool get = std::string(k.path) == "/api/auth/me";
        // The token is chosen by the row's name, so renaming that row would send no token and
        // change the error it gets.
        const std::string token = std::string(k.name) == "activity with a bad token" ? "nope" : "";
        auto r = get ? call("GET", k.path, std::nullopt, token) : call("POST", k.path, k.body, token);
        expect_error(r, k.status, k.code);
    }
    // A password counts UTF-16 units as the form does: three characters outside the BMP are six.
    auto emoji = call("POST", "/api/auth/register",
                      Json{{"phone", "13800000001"},
                           {"code", "000000"},
                           {"password", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"}});
    // Each emoji is 4 bytes of UTF-8 and 2 UTF-16 units, so the password counts 3 * 2 = 6 and
    // passes, where the five characters of 12345 were refused. The request therefore gets as far
    // as the code, which was never sent.
    EXPECT_EQ(emoji.body["error"], "AUTH_SMS_CODE_INVALID") << emoji.raw;
}

// Times from the first send: accepted at 0, 61, 122, 183 and 244 s, refused at 0 and 30 s by the
// cooldown and at 305 s by the hourly limit.
TEST_P(AccountRoutes, CodeLimits) {
    // Cooldown per phone and scene.
    ASSERT_EQ(send_code("13800000001", "register").status, 200);
    expect_error(send_code("13800000001", "register"), 429, "AUTH_SMS_COOLDOWN");
    clock_->advance_s(30);
    expect_error(send_code("13800000001", "register"), 429, "AUTH_SMS_COOLDOWN");
    // Another scene has its own cooldown... (an unregistered phone has no reset, so use another phone)
    ASSERT_EQ(send_code("13800000002", "register").status, 200);
    // This is 61 s after the accepted send but 31 s after the last refused one, so a refusal must
    // not restart the cooldown.
    clock_->advance_s(31);
    ASSERT_EQ(send_code("13800000001", "register").status, 200);
    // Hourly per phone: 5 in the hour.
    for (int i = 0; i < 3; ++i) {
        clock_->advance_s(61);
        ASSERT_EQ(send_code("13800000001", "register").status, 200) << i;
    }
    // Waiting out the cooldown first makes the hourly limit the one reason left for the refusal.
    // The earlier refusals were not counted, or the fifth send would have failed already.
    clock_->advance_s(61);
    expect_error(send_code("13800000001", "register"), 429, "AUTH_SMS_RATE_LIMITED");
}

// The wall clock set back an hour: the cooldown taken before ends at once instead of an hour later, and a
// cooldown taken after lasts its minute as ever.
TEST_P(AccountRoutes, AClockSetBackDoesNotStretchTheCooldown) {
    ASSERT_EQ(send_code("13800000001", "register").status, 200);
    expect_error(send_code("13800000001", "register"), 429, "AUTH_SMS_COOLDOWN");
    clock_->advance_s(-3600);
    // The earlier send now lies an hour in the future of the clock. Taking the time left from it
    // unchecked would give 3600 + 60 s of waiting.
    ASSERT_EQ(send_code("13800000001", "register").status, 200);
    expect_error(send_code("13800000001", "register"), 429, "AUTH_SMS_COOLDOWN");
    // The new cooldown counts from the send after the clock change: still held at 59 s, free at 61
    // s.
    clock_->advance_s(59);
    expect_error(send_code("13800000001", "register"), 429, "AUTH_SMS_COOLDOWN");
    clock_->advance_s(2);
    EXPECT_EQ(send_code("13800000001", "register").status, 200);
}

TEST_P(AccountRoutes, DailyAndAddressLimits) {
    stop();
    // The hourly limit is raised out of the way, so that the fourth send of one phone meets the
    // daily limit of 3 and not the hourly one.
    accounts_.sms.per_phone_hour = 100;
    accounts_.sms.per_phone_day = 3;
    accounts_.sms.per_address_day = 5;
    start();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(send_code("13800000001", "register").status, 200);
        // The advance after the third send matters too: without it the next send would be refused
        // by the cooldown and not by the daily limit.
        clock_->advance_s(61);
    }
    expect_error(send_code("13800000001", "register"), 429, "AUTH_SMS_DAILY_LIMIT");
    // Two more phones from the same address reach its limit of 5.
    ASSERT_EQ(send_code("13800000002", "register").status, 200);
    // The address has now sent 3 + 1 + 1 = 5. Had the refused fourth send of the first phone
    // counted, this one would be the sixth and fail.
    ASSERT_EQ(send_code("13800000003", "register").status, 200);
    expect_error(send_code("13800000004", "register"), 429, "AUTH_SMS_IP_LIMIT");
    // A refused send counted nothing: the next Beijing day starts afresh.
    clock_->advance_s(86400);
    EXPECT_EQ(send_code("13800000004", "register").status, 200);
}

// Follows three codes for one phone: the first is replaced, the second is used up by wrong tries,
// and the third expires.
TEST_P(AccountRoutes, WrongTriesSupersededAndExpiredCodes) {
    const auto first = code_for("13800000001", "register");
    auto try_code = [&](const std::string& code) {
        return call("POST", "/api/auth/register",
                    Json{{"phone", "13800000001"}, {"code", code}, {"password", "secret1"}});
    };
    clock_->advance_s(61);
    const auto second = code_for("13800000001", "register");
    // Two random codes can be equal. The first would then be the current code and would not be
    // refused as superseded, so the check is skipped.
    if (first != second) expect_error(try_code(first), 400, "AUTH_SMS_SUPERSEDED");
    // Picks a fixed code that differs from the current one: 000000, or 000001 when the current
    // code happens to be 000000.
    const std::string wrong = second == "000000" ? "000001" : "000000";
    for (int i = 0; i < 3; ++i) expect_error(try_code(wrong), 400, "AUTH_SMS_CODE_INVALID");
    expect_error(try_code(wrong), first == wrong ? 400 : 429,
                 first == wrong ? "AUTH_SMS_SUPERSEDED" : "AUTH_SMS_VERIFY_LIMIT");
    // The fifth wrong try leaves the code dead: the right one no longer works.
    (void)try_code(wrong);
    expect_error(try_code(second), 429, "AUTH_SMS_VERIFY_LIMIT");

    // The cooldown runs from the second send, so it has to pass before a third code can go out.
    clock_->advance_s(61);
    const auto third = code_for("13800000001", "register");
    clock_->advance_s(301);
    // An expired code gets the same answer as a wrong one. It is 400 and not 429, so the spent
    // tries of the second code do not carry over to the third.
    expect_error(try_code(third), 400, "AUTH_SMS_CODE_INVALID");
    expect_error(try_code("12a456"), 400, "AUTH_SMS_CODE_INVALID");
}

TEST_P(AccountRoutes, FailedDeliveryIsAFailureAndFreesTheCooldown) {
    codes_->fail = true;
    expect_error(send_code("13800000001", "register"), 502, "AUTH_SMS_SEND_FAILED");
    codes_->fail = false;
    // The clock has not moved since the failed send, so success here means that the failure left
    // no cooldown behind.
    EXPECT_EQ(send_code("13800000001", "register").status, 200);
}

// The error code tells why a session ended: superseded after a sign-in on another device, revoked
// after a new sign-in on the same device or a password reset, expired when its time ran out.
TEST_P(AccountRoutes, SignInElsewhereSupersedesAndResetRevokes) {
    const std::string a = register_user("13800000001", "secret1", "device-a").body["session"]["access_token"];
    const std::string b = login("13800000001", "secret1", "device-b").body["session"]["access_token"];
    expect_error(call("GET", "/api/auth/me", std::nullopt, a), 401, "AUTH_SESSION_SUPERSEDED");
    // The ended session is refused with the same reason on a route outside the account group.
    expect_error(call("GET", "/api/watchlist", std::nullopt, a), 401, "AUTH_SESSION_SUPERSEDED");
    EXPECT_EQ(call("GET", "/api/auth/me", std::nullopt, b).status, 200);
    // A new sign-in on the same device replaces its session.
    const std::string b2 = login("13800000001", "secret1", "device-b").body["session"]["access_token"];
    expect_error(call("GET", "/api/auth/me", std::nullopt, b), 401, "AUTH_TOKEN_REVOKED");

    clock_->advance_s(61);
    const auto code = code_for("13800000001", "reset");
    auto reset = call("POST", "/api/auth/reset-password",
                      Json{{"phone", "13800000001"}, {"code", code}, {"newPassword", "secret2"}});
    ASSERT_EQ(reset.status, 200) << reset.raw;
    EXPECT_EQ(reset.body["success"], true);
    // The reset itself ends the session that was live on device-b, before anyone signs in with the
    // new password.
    expect_error(call("GET", "/api/auth/me", std::nullopt, b2), 401, "AUTH_TOKEN_REVOKED");
    expect_error(login("13800000001", "secret1"), 401, "AUTH_INVALID_CREDENTIALS");
    expect_sign_in(login("13800000001", "secret2"), "13800000001");

    // Sessions run out after their lifetime.
    const std::string c = login("13800000001", "secret2", "device-c").body["session"]["access_token"];
    // Advances by exactly the lifetime, so the session must already count as expired at the
    // instant it ends.
    clock_->advance_s(accounts_.session_lifetime_s);
    expect_error(call("GET", "/api/auth/me", std::nullopt, c), 401, "AUTH_TOKEN_EXPIRED");
}

// An account without a phone may look at itself and bind a phone but gets no further. Binding
// issues a new session and revokes the one used to bind.
TEST_P(AccountRoutes, LegacyAccountBindsAPhone) {
    // Takes the number that the bind attempt below must find already in use.
    register_user("13800000002");
    // A legacy account: no phone yet.
    const auto token = sign_in("13800000009", "device-a");
    // Sign-up by email answers 410, so the account is made with a phone and then turned into a
    // legacy one directly in the database.
    auto clear = [](backend::store::Sql& sql) {
        sql.session << "UPDATE users SET phone = NULL, email = 'old@example.com' WHERE phone = '13800000009'";
    };
    ASSERT_TRUE(backend().database().run_now(clear).has_value());
    auto me = call("GET", "/api/auth/me", std::nullopt, token);
    EXPECT_EQ(me.body["needs_phone_binding"], true);
    EXPECT_TRUE(me.body["user"]["phone"].is_null());
    EXPECT_EQ(me.body["user"]["email"], "old@example.com");
    expect_error(call("GET", "/api/watchlist", std::nullopt, token), 403, "AUTH_PHONE_BINDING_REQUIRED");

    expect_error(send_code("13800000002", "bind", token), 409, "AUTH_PHONE_ALREADY_BOUND");
    const auto code = code_for("13800000005", "bind", token);
    // The attempt without a token must not use up the code, because the next request binds with
    // the same one.
    expect_error(call("POST", "/api/auth/bind-phone", Json{{"phone", "13800000005"}, {"code", code}}), 401,
                 "AUTH_MISSING_TOKEN");
    auto bound = call("POST", "/api/auth/bind-phone", Json{{"phone", "13800000005"}, {"code", code}}, token);
    expect_sign_in(bound, "13800000005");
    EXPECT_EQ(bound.body["user"]["email"], "old@example.com");
    const std::string fresh = bound.body["session"]["access_token"];
    EXPECT_EQ(call("GET", "/api/watchlist", std::nullopt, fresh).status, 200);
    // The session that asked for the binding is over; the client has to go on with the token from
    // the reply.
    expect_error(call("GET", "/api/auth/me", std::nullopt, token), 401, "AUTH_TOKEN_REVOKED");
}

// Sends equal requests from several threads to show that exactly one succeeds, both for the
// cooldown and for the use of a code.
TEST_P(AccountRoutes, RacingRequestsAreSettledByTheDatabase) {
    // Eight sends at once for one phone: one passes the cooldown.
    std::vector<HttpReply> replies(8);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start, so the pointers stay valid and each
    // thread writes its own element.
    for (auto& r : replies) threads.emplace_back([&, p = &r] { *p = send_code("13800000001", "register"); });
    for (auto& t : threads) t.join();
    // The joined threads are dropped so that the second round can reuse the vector without joining
    // them twice.
    threads.clear();
    int sent = 0;
    for (const auto& r : replies) {
        if (r.status == 200)
            ++sent;
        else
            expect_error(r, 429, "AUTH_SMS_COOLDOWN");
    }
    EXPECT_EQ(sent, 1);
    // Four registrations with the one code at once: one account.
    const auto code = codes_->last()->code;
    std::vector<HttpReply> regs(4);
    for (auto& r : regs)
        threads.emplace_back([&, p = &r] {
            *p = call("POST", "/api/auth/register",
                      Json{{"phone", "13800000001"}, {"code", code}, {"password", "secret1"}});
        });
    for (auto& t : threads) t.join();
    int made = 0;
    // The comparison yields 0 or 1, so the sum counts the accepted registrations.
    for (const auto& r : regs) made += r.status == 200;
    EXPECT_EQ(made, 1);
    for (const auto& r : regs)
        if (r.status != 200) {
            // What a losing request sees depends on timing: the code already used, or the phone
            // already registered. Both are accepted.
            EXPECT_TRUE(r.body["error"] == "AUTH_SMS_CODE_INVALID" || r.body["error"] == "AUTH_PHONE_EXISTS") << r.raw;
        }
}

// After three free wrong tries the waits grow from 1 s. A correct password clears the count, and
// six wrong tries in a row lead to the long lock.
TEST_P(AccountRoutes, WrongPasswordsAreHeldBackPerPhone) {
    accounts_.passwords.phone = {3, 6, 300, 900, 900};
    stop();
    start();
    expect_sign_in(register_user("13800000001"), "13800000001");
    const std::string phone = "13800000001";
    // Expects a refusal whatever the password, so it is also called with the right one to show
    // that a held phone is not let in by it.
    auto held = [&](const std::string& password) {
        auto r = login(phone, password);
        expect_error(r, 429, "AUTH_TOO_MANY_ATTEMPTS");
        EXPECT_EQ(r.body["message"], "尝试次数过多，请稍后再试");
    };
    for (int i = 0; i < 3; ++i) expect_error(login(phone, "wrong00"), 401, "AUTH_INVALID_CREDENTIALS");
    // From then on each try waits 1 s, 2 s, 4 s ... after the one before, the right password too.
    held("secret1");
    clock_->advance_s(1);
    expect_error(login(phone, "wrong00"), 401, "AUTH_INVALID_CREDENTIALS");
    // The fourth wrong try made the wait 2 s. After 1 s even the right password is held; that
    // refused try does not restart the wait, since the sign-in passes 1 s later.
    clock_->advance_s(1);
    held("secret1");
    // Another phone is not held back by this one.
    expect_error(login("13900000009", "wrong00"), 401, "AUTH_INVALID_CREDENTIALS");
    clock_->advance_s(1);
    expect_sign_in(login(phone, "secret1"), phone);
    // A correct password starts the phone over; many wrong ones lock it for a while.
    for (int i = 0; i < 3; ++i) expect_error(login(phone, "wrong00"), 401, "AUTH_INVALID_CREDENTIALS");
    // With the three free tries these make six wrong ones. Each advance just meets the wait then
    // due, so all of them are still answered 401.
    for (const int wait : {1, 2, 4}) {
        clock_->advance_s(wait);
        expect_error(login(phone, "wrong00"), 401, "AUTH_INVALID_CREDENTIALS");
    }
    // The lock still holds 300 s after the sixth wrong try and is over at 300 + 600 = 900 s.
    clock_->advance_s(300);
    held("secret1");
    clock_->advance_s(600);
    expect_sign_in(login(phone, "secret1"), phone);
}

// The address has four free wrong tries of its own. The guesses use a different phone each time,
// so no phone's own count explains the refusal.
TEST_P(AccountRoutes, WrongPasswordsAreHeldBackPerAddress) {
    accounts_.passwords.address = {4, 0, 300, 900, 900};
    stop();
    start();
    expect_sign_in(register_user("13800000001"), "13800000001");
    // Good sign-ins from the address use up nothing.
    for (int i = 0; i < 6; ++i) expect_sign_in(login("13800000001", "secret1"), "13800000001");
    // Wrong ones count across phones, accounts or not.
    for (int i = 0; i < 4; ++i)
        expect_error(login("1390000000" + std::to_string(i), "wrong00"), 401, "AUTH_INVALID_CREDENTIALS");
    expect_error(login("13900000008", "wrong00"), 429, "AUTH_TOO_MANY_ATTEMPTS");
    // The hold covers the address as a whole: the right password of a phone that nobody guessed is
    // refused as well.
    expect_error(login("13800000001", "secret1"), 429, "AUTH_TOO_MANY_ATTEMPTS");
    clock_->advance_s(1);
    expect_sign_in(login("13800000001", "secret1"), "13800000001");
}

// Guesses that arrive together must not all slip in before the first failure is recorded.
TEST_P(AccountRoutes, AGuessingFloodIsRefusedWithoutHashes) {
    expect_sign_in(register_user("13800000001"), "13800000001");
    expect_sign_in(register_user("13800000002"), "13800000002");
    // 48 guesses at once for one phone: the free tries are hashed, the rest refused at once.
    std::vector<HttpReply> replies(48);
    std::vector<std::thread> threads;
    for (auto& r : replies) threads.emplace_back([&, p = &r] { *p = login("13800000001", "wrong00"); });
    for (auto& t : threads) t.join();
    int hashed = 0;
    for (const auto& r : replies) {
        if (r.status == 401)
            ++hashed;
        else
            expect_error(r, 429, "AUTH_TOO_MANY_ATTEMPTS");
    }
    // The clock stands still during the burst, so no held try comes due. Exact equality means that
    // each guess takes its free try before its password is checked; counting afterwards would let
    // more through.
    EXPECT_EQ(hashed, accounts_.passwords.phone.free_tries);
    // Another account signs in from the same address meanwhile.
    expect_sign_in(login("13800000002", "secret1"), "13800000002");
}

// A code sent to the phone proves its owner, so it lifts the lock on the phone. The lock on a
// guessing address is separate and must stay. Both ways of proving are tried, each with a phone of
// its own.
TEST_P(AccountRoutes, ProvingThePhoneByCodeEndsItsPasswordHold) {
    accounts_.passwords.phone = {3, 6, 300, 900, 900};
    accounts_.passwords.address = {2, 3, 300, 900, 900};
    start_behind_proxy();
    const std::string owner = "198.51.100.4", guesser = "203.0.113.9";
    struct Proof {
        const char* route;
        std::string phone;
        std::string password;  // the right one afterwards
    };
    for (const Proof& proof :
         {Proof{"login-sms", "13800000001", "secret1"}, Proof{"reset-password", "13800000002", "secret2"}}) {
        SCOPED_TRACE(proof.route);
        const std::string& phone = proof.phone;
        expect_sign_in(register_user(phone, "secret1"), phone);
        // One address locks itself guessing other phones; the phone is locked by guesses from many addresses.
        for (int i = 0; i < 3; ++i) {
            clock_->advance_s(5);
            expect_error(login_from(guesser, "1390000000" + std::to_string(i), "wrong00"), 401,
                         "AUTH_INVALID_CREDENTIALS");
        }
        // Each of the six addresses makes one guess per round, below its own limit. The phone's
        // waits of 1, 2 and 4 s fit within the 5 s steps, so all six count and lock the phone.
        for (int i = 0; i < 6; ++i) {
            clock_->advance_s(5);
            expect_error(login_from("10.0.0." + std::to_string(i), phone, "wrong00"), 401, "AUTH_INVALID_CREDENTIALS");
        }
        // The owner's address has made no wrong guess and the password is right, so the phone's
        // lock is what refuses it.
        expect_error(login_from(owner, phone, "secret1"), 429, "AUTH_TOO_MANY_ATTEMPTS");

        // 61 s is far short of the 900 s lock, so the release seen below comes from the code and
        // not from time.
        clock_->advance_s(61);
        const std::string route = proof.route;
        const auto code = code_for(phone, route == "login-sms" ? "login" : "reset");
        auto proved = route == "login-sms"
                          ? call("POST", "/api/auth/login-sms", Json{{"phone", phone}, {"code", code}})
                          : call("POST", "/api/auth/reset-password",
                                 Json{{"phone", phone}, {"code", code}, {"newPassword", proof.password}});
        ASSERT_EQ(proved.status, 200) << proved.raw;

        // The phone starts over: its free tries are back, and the right password signs in.
        for (int i = 0; i < 3; ++i)
            expect_error(login_from("10.0.1." + std::to_string(i), phone, "wrong00"), 401, "AUTH_INVALID_CREDENTIALS");
        // The three guesses have just used the restored free tries, so the next try is due 1 s
        // after the last of them.
        clock_->advance_s(1);
        expect_sign_in(login_from(owner, phone, proof.password), phone);
        // The guessing address is still locked.
        expect_error(login_from(guesser, phone, proof.password), 429, "AUTH_TOO_MANY_ATTEMPTS");
        // Lets the guesser's lock run out, because the next round begins with the same address and
        // expects its guesses to be checked again.
        clock_->advance_s(900);
    }
}

// A guess counts against a limit only if its password was checked. The test overfills the hash
// queue and then uses up the free tries that must be left.
TEST_P(AccountRoutes, ASignInRefusedAsBusyIsNotCounted) {
    // One hash at a time: of a burst of guesses most are refused as busy, their password never checked.
    accounts_.hash_threads = 1;
    // One hash running and one waiting leave room for two requests, so a burst of 16 is meant to
    // overflow.
    accounts_.hash_queue = 1;
    accounts_.passwords.phone = {3, 0, 300, 900, 900};
    accounts_.passwords.address = {3, 0, 300, 900, 900};
    start_behind_proxy();
    // Each burst guesses one phone from many addresses, or many phones from one address.
    struct Key {
        const char* name;
        // Makes the guess numbered i. The key under test stays fixed while the other one varies
        // with i, so only one of the two limits can fill up. Adding 10 to i keeps two digits and
        // the phone at eleven.
        std::function<HttpReply(int)> guess;
    };
    const Key keys[] = {
        {"phone", [&](int i) { return login_from("10.0.0." + std::to_string(i), "13800000001", "wrong00"); }},
        {"address", [&](int i) { return login_from("10.0.1.1", "139000000" + std::to_string(10 + i), "wrong00"); }},
    };
    for (const auto& key : keys) {
        SCOPED_TRACE(key.name);
        std::vector<HttpReply> replies(16);
        std::vector<std::thread> threads;
        // The index is captured by value, because the loop changes it while the threads run.
        for (int i = 0; i < 16; ++i) threads.emplace_back([&, i] { replies[i] = key.guess(i); });
        for (auto& t : threads) t.join();
        int checked = 0, busy = 0;
        for (const auto& r : replies) {
            if (r.status == 401) {
                ++checked;
            } else if (r.status == 503) {
                ++busy;
                expect_error(r, 503, "AUTH_INTERNAL_ERROR");
                EXPECT_EQ(r.body["message"], "服务繁忙，请稍后重试");
            } else {
                expect_error(r, 429, "AUTH_TOO_MANY_ATTEMPTS");
            }
        }
        // Without a busy refusal the burst would not have exercised the case at all, so the test
        // stops here and does not pass for nothing.
        ASSERT_GT(busy, 0) << "the burst never found the hash queue full";
        // One at a time, the free tries the checked guesses left.
        int i = 16;
        // If the burst had 1 checked guess, two more get 401 here and the next gets 429. Had the
        // busy ones been counted, the first of these would already be refused. Numbers from 16 up
        // were not used in the burst.
        for (; checked < 3; ++checked, ++i) expect_error(key.guess(i), 401, "AUTH_INVALID_CREDENTIALS");
        expect_error(key.guess(i), 429, "AUTH_TOO_MANY_ATTEMPTS");
        clock_->advance_s(900);
    }
}

// The connections all come from loopback. Counted by peer address they would share one limit of 2,
// and the last send would be refused.
TEST_P(AccountRoutes, BehindATrustedProxyTheAddressLimitIsEachClients) {
    accounts_.sms.per_address_day = 2;
    stop();
    backend::ServerOptions server;
    server.trusted_proxies = {"127.0.0.1"};
    start(server);
    auto send_from = [&](const std::string& client, const std::string& phone) {
        HttpConnection c(port());
        return c.call("POST", "/api/auth/sms/send", util::dump_json(Json{{"phone", phone}, {"scene", "register"}}),
                      {{"X-Forwarded-For", client}});
    };
    EXPECT_EQ(send_from("203.0.113.7", "13800000001").status, 200);
    EXPECT_EQ(send_from("203.0.113.7", "13800000002").status, 200);
    expect_error(send_from("203.0.113.7", "13800000003"), 429, "AUTH_SMS_IP_LIMIT");
    // Another client gets through with the very phone just refused, so the refusal belonged to the
    // address and left no cooldown on the phone.
    EXPECT_EQ(send_from("198.51.100.4", "13800000003").status, 200);
}

TEST_P(AccountRoutes, CodesNeverReachTheLog) {
    // Capturing starts before the first send, so events from the failed delivery are searched as
    // well as those from the good one.
    diag::Capture capture;
    codes_->fail = true;
    (void)send_code("13800000001", "register");
    codes_->fail = false;
    const auto code = code_for("13800000002", "register");
    for (const auto& e : capture.events()) {
        // The code must be absent from the message text and, below, from the value of each
        // structured field.
        EXPECT_EQ(e.message.find(code), std::string::npos);
        for (const auto& [k, v] : e.fields) EXPECT_EQ(v.find(code), std::string::npos) << k;
    }
}

// Parameterised tests run only when instantiated; this runs the suite once for SQLite and once for
// PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Engines, AccountRoutes, testing::Values(EngineKind::Sqlite, EngineKind::Postgres),
                         engine_label);

// Sends one message to a gateway that accepts and one to a gateway that answers 503, then inspects
// what was posted.
TEST(SmsGateway, PostsTheCodeAndFailsOnARefusal) {
    FakeHttpServer gateway;
    gateway.route("/send", Reply::json(R"({"ok":true})"));
    gateway.route("/down", Reply::json(R"({"error":"quota"})", 503));
    auto ok = backend::sms::gateway_sender(gateway.base_url() + "/send");
    boost::asio::io_context io;
    // A default expected<void> already holds a value, so the first result alone does not prove
    // that a send ran; the count of two requests below does.
    std::expected<void, std::string> first, second;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            backend::sms::SmsMessage a{"13800000001", "123456", "register"};
            // The sends are awaited one after the other, which fixes the order of the recorded
            // requests: index 0 is the accepted one.
            first = co_await ok->send(std::move(a));
            auto down = backend::sms::gateway_sender(gateway.base_url() + "/down");
            backend::sms::SmsMessage b{"13800000001", "654321", "login"};
            second = co_await down->send(std::move(b));
        },
        boost::asio::detached);
    // Nothing of the coroutine runs before this call. It returns once the work is done, so the
    // locals captured by reference are still alive and the results are ready.
    io.run();
    EXPECT_TRUE(first.has_value());
    ASSERT_FALSE(second.has_value());
    // The error text may end up in front of people or in logs, so it must not quote the code that
    // was being sent.
    EXPECT_EQ(second.error().find("654321"), std::string::npos);
    auto reqs = gateway.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].header("Content-Type").value_or(""), "application/json");
    // The body is parsed before comparing, so spacing in the posted JSON does not matter.
    EXPECT_EQ(Json::parse(reqs[0].body), (Json{{"phone", "13800000001"}, {"code", "123456"}, {"scene", "register"}}));
    EXPECT_EQ(backend::sms::code_notice_text({"13800000001", "123456", "register"}),
              "验证码 123456，5 分钟内有效（注册）");
}

}  // namespace
}  // namespace tw::test
