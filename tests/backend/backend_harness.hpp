#pragma once
// The backend on a real engine for the route tests: a fresh SQLite file in a temporary folder or a fresh database
// of the tests' PostgreSQL, a recording code sender, a clock the test moves, and a small blocking HTTP client.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend.hpp"
#include "util/json.hpp"

namespace tw::test {

enum class EngineKind { Sqlite, Postgres };
std::string engine_label(const testing::TestParamInfo<EngineKind>& info);

struct HttpReply {
    int status = 0;
    Json body;  // null when the body is not JSON
    std::string raw;
    std::map<std::string, std::string> headers;  // names lower-cased
    bool closed = false;                         // the server closed the connection after the reply
};

// One keep-alive connection to 127.0.0.1:port; reconnects when the server closed it.
class HttpConnection {
public:
    explicit HttpConnection(std::uint16_t port);
    ~HttpConnection();
    HttpReply call(const std::string& method, const std::string& target, const std::optional<std::string>& body = {},
                   const std::vector<std::pair<std::string, std::string>>& headers = {});
    // Connections opened so far.
    int connects() const { return connects_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int connects_ = 0;
};

// One request on its own connection; the token (when not empty) goes as a bearer.
HttpReply http(std::uint16_t port, const std::string& method, const std::string& target,
               const std::optional<Json>& body = {}, const std::string& token = {});

// An error reply as every route gives it: the status, a JSON body with this code, a message and a trace id.
void expect_error(const HttpReply& r, int status, const std::string& code);

// The body of PUT /watchlist.
Json put_body(const Json& codes, const Json& updated_at);

// Codes the backend delivered, for the test to read.
struct SentCodes {
    std::mutex mu;
    std::vector<backend::sms::SmsMessage> sent;
    std::atomic<bool> fail{false};
    std::optional<backend::sms::SmsMessage> last();
};

struct TestClock {
    std::atomic<std::int64_t> ms{1'797'000'000'000};
    void advance_s(std::int64_t s) { ms += s * 1000; }
};

// A fresh database address of the engine ("" with a skip reason when PostgreSQL is not there).
std::string fresh_database(EngineKind kind, const std::filesystem::path& folder, std::string& skip);

class BackendTest : public testing::TestWithParam<EngineKind> {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts (again) on the same database.
    void start(backend::ServerOptions server = {});
    void stop();

    std::uint16_t port() const { return backend_->port(); }
    backend::Backend& backend() { return *backend_; }
    HttpReply call(const std::string& method, const std::string& target, const std::optional<Json>& body = {},
                   const std::string& token = {}) {
        return http(port(), method, target, body, token);
    }
    // A user with this phone signed in on the device, straight in the database: the access token.
    std::string sign_in(const std::string& phone, const std::string& device = "device-a",
                        const std::string& password_hash = "");

    // Runs one statement on the database (the test's own change of stored state).
    void exec(const std::string& statement);
    // For each way a good session of the one signed-in user stops being good (superseded, revoked, expired, its
    // user without a phone): spoils it, calls check(name, status, code) with the refusal a route must answer, and
    // makes it good again.
    void for_each_spoiled_session(const std::string& phone,
                                  const std::function<void(const char* name, int status, const char* code)>& check);

    std::filesystem::path folder_;
    std::string database_;
    std::shared_ptr<SentCodes> codes_ = std::make_shared<SentCodes>();
    std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
    backend::AccountSettings accounts_;
    backend::store::DatabaseOptions storage_;
    backend::model::ModelSettings model_;
    backend::AssistantSettings assistant_;
    std::unique_ptr<backend::Backend> backend_;
};

}  // namespace tw::test
