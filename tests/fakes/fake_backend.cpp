/*
 * Puts an echo handler on each listed route under "/api", so a test can see what a client sent by
 * reading the answer. Setting a reply replaces the handler for that path, since the server keeps
 * one per path.
 */
#include "fakes/fake_backend.hpp"

#include <nlohmann/json.hpp>

namespace tw::test {

namespace {

// The body is embedded as a JSON string, not as parsed JSON, so even malformed input is echoed.
Reply echo(const FakeRequest& req) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["method"] = req.method;
    out["path"] = req.path;
    out["body"] = req.body;
    return Reply::json(out.dump());
}

}  // namespace

const std::vector<std::string>& FakeBackend::echo_routes() {
    static const std::vector<std::string> routes{
        "/auth/me",        "/watchlist",       "/auth/login",          "/auth/signup",
        "/auth/signin",    "/auth/register",   "/auth/sms/send",       "/auth/activity",
        "/auth/login-sms", "/auth/bind-phone", "/auth/reset-password",
    };
    return routes;
}

FakeBackend::FakeBackend() {
    for (const auto& route : echo_routes()) server_.route("/api" + route, echo);
}

std::string FakeBackend::base_url() const { return server_.base_url() + "/api"; }

void FakeBackend::reply(const std::string& route, Reply reply) { server_.route("/api" + route, std::move(reply)); }

void FakeBackend::reply(const std::string& route, Handler handler) {
    server_.route("/api" + route, std::move(handler));
}

}  // namespace tw::test
