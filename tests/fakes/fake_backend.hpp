#pragma once
// A loopback stand-in for the backend API under "/api": every account and watchlist route answers with a JSON echo
// {"method", "path", "body"} of what it received, unless a test sets its own reply for a path.
//
//   tw::test::FakeBackend backend;
//   backend.reply("/auth/me", tw::test::Reply::json(R"({"error":"UNAUTHORIZED"})", 401));
//   // TIDEWELL_ENDPOINT_BACKEND=<backend.base_url()>
#include <string>
#include <vector>

#include "fakes/fake_http_server.hpp"

namespace tw::test {

class FakeBackend {
public:
    FakeBackend();

    // "http://127.0.0.1:<port>/api"
    std::string base_url() const;
    // The full URL of a route.
    std::string url(const std::string& route) const { return base_url() + route; }

    // Replaces the answer of a route (the path below "/api").
    void reply(const std::string& route, Reply reply);
    void reply(const std::string& route, Handler handler);

    std::vector<FakeRequest> requests() const { return server_.requests(); }
    std::size_t request_count() const { return server_.request_count(); }
    FakeHttpServer& server() { return server_; }

    // The paths below "/api" that echo by default.
    static const std::vector<std::string>& echo_routes();

private:
    FakeHttpServer server_;
};

}  // namespace tw::test
