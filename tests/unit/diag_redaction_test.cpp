// Secrets never reach a log line: bearer tokens, session replies, passwords and verification codes are redacted in
// every event at every level, both where a test captures events and on standard error under TIDEWELL_LOG=debug.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/diag.hpp"

namespace {

namespace diag = tw::diag;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(DiagRedaction, SecretsInTextBecomeRedacted) {
    const struct {
        const char* text;
        const char* redacted;
    } cases[] = {
        {"Authorization: Bearer eyJhbGciOi.abc-_~+/=", "Authorization: Bearer [redacted]"},
        {"header bearer  tok-123 sent", "header bearer  [redacted] sent"},
        {R"({"ok":true,"value":{"status":200,"body":{"user":{"id":"u1","phone":"13800002222"},"session":{"access_token":"tok-u1-1","refresh_token":"r-9","expires_at":1797527685}}}})",
         R"({"ok":true,"value":{"status":200,"body":{"user":{"id":"u1","phone":"[redacted]"},"session":{"access_token":"[redacted]","refresh_token":"[redacted]","expires_at":1797527685}}}})"},
        {R"({"path":"/auth/login","body":{"phone":"13800002222","password":"se\"cret1","device_id":"d"},"accessToken":null})",
         R"({"path":"/auth/login","body":{"phone":"[redacted]","password":"[redacted]","device_id":"d"},"accessToken":null})"},
        {R"({"phone": "13800002222", "code": "123456"})", R"({"phone": "[redacted]", "code": "[redacted]"})"},
        {R"({"newPassword":"n3w","sms_code":123456,"verify_code":"1"})",
         R"({"newPassword":"[redacted]","sms_code":"[redacted]","verify_code":"[redacted]"})"},
        {"GET /callback?access_token=abc&state=1&code=42 with phone=138",
         "GET /callback?access_token=[redacted]&state=1&code=[redacted] with phone=[redacted]"},
        {"client_secret=s3 api_key=plain", "client_secret=[redacted] api_key=plain"},
        // Stock codes without a phone number beside them are not secrets.
        {R"([{"code":"600519","market":"sh"}] code=600519)", R"([{"code":"600519","market":"sh"}] code=600519)"},
        {R"({"error":"AUTH_TOKEN_INVALID","message":"登录已失效"})",
         R"({"error":"AUTH_TOKEN_INVALID","message":"登录已失效"})"},
        {R"({"token":{"nested":"kept"}})", R"({"token":{"nested":"kept"}})"},
        {R"({"needs_phone_binding":true,"user_phone":"139","has_token":false})",
         R"({"needs_phone_binding":true,"user_phone":"[redacted]","has_token":false})"},
        {"tokens=3 passwordless", "tokens=[redacted] passwordless"},
        {"", ""},
        {"\"unterminated", "\"unterminated"},
        {"\"password\":", "\"password\":"},
    };
    for (const auto& c : cases) EXPECT_EQ(diag::redact_secrets(c.text), c.redacted) << c.text;
}

TEST(DiagRedaction, EveryEventIsRedactedBeforeAnySink) {
    diag::Capture capture;
    diag::event(diag::Level::Debug, "shell::bridge",
                R"(answered `auth_request`: {"session":{"access_token":"tok-1"}})");
    diag::event(diag::Level::Warn, "auth::proxy", "request failed",
                {{"authorization", "Bearer tok-2"},
                 {"access_token", "tok-3"},
                 {"detail", "password=hunter2"},
                 {"code", "600519"}});
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, R"(answered `auth_request`: {"session":{"access_token":"[redacted]"}})");
    EXPECT_EQ(events[1].fields, (std::vector<diag::Field>{
                                    {"authorization", "[redacted]"},
                                    {"access_token", "[redacted]"},
                                    {"detail", "password=[redacted]"},
                                    {"code", "600519"},
                                }));
}

// TIDEWELL_LOG is read once per process: the line is written by a fresh process of this test binary.
TEST(DiagRedaction, StandardErrorUnderDebugCarriesNoSecret) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("TIDEWELL_LOG", "debug", 1);
            diag::event(
                diag::Level::Debug, "shell::bridge",
                R"(answered `auth_request` of window main: {"ok":true,"value":{"status":200,"body":{"user":{"phone":"13800002222"},"session":{"access_token":"tok-u-real-1","refresh_token":"rt-77"}}}})");
            diag::event(diag::Level::Info, "net::fetch", "sending", {{"header", "Authorization: Bearer tok-u-real-1"}});
            diag::event(diag::Level::Warn, "auth::proxy",
                        R"(body {"phone":"13800002222","code":"654321","password":"hunter2"})");
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        AllOf(HasSubstr("[redacted]"), HasSubstr("DEBUG shell::bridge"), HasSubstr("WARN auth::proxy"),
              Not(HasSubstr("tok-u-real-1")), Not(HasSubstr("rt-77")), Not(HasSubstr("13800002222")),
              Not(HasSubstr("654321")), Not(HasSubstr("hunter2"))));
}

}  // namespace
