/*
 * Runs commands in-process and turns their callback answers into blocking results. The constructor
 * starts the fake server first, because that sets the variables from which the endpoints are then
 * read, and registers the commands last.
 */
#include "fakes/etf_harness.hpp"

#include "market/etf/etf_command.hpp"
#include "shell/invoke.hpp"

namespace tw::fakes {

namespace {

// Passes a single answer to a waiting test. A promise takes one value, so a second resolve or
// reject would throw.
class PromiseResponder final : public shell::Responder {
public:
    std::future<InvokeOutcome> future() { return promise_.get_future(); }
    void resolve(Json value) override { promise_.set_value({true, std::move(value)}); }
    void reject(Json error) override { promise_.set_value({false, std::move(error)}); }

private:
    std::promise<InvokeOutcome> promise_;
};

}  // namespace

test::FakeHttpServer& etf_server() {
    // Created once on first use and left alive until the process ends, so no static destructor
    // stops it.
    static test::FakeHttpServer* server = [] {
        auto* s = new test::FakeHttpServer();
        point_etf_endpoints_at(s->base_url());
        return s;
    }();
    return *server;
}

EtfHarness::EtfHarness() {
    etf_server();
    endpoints = net::Endpoints::from_environment();
    auto state = market::MarketState::create(clock);
    if (state) market = std::move(*state);
    market::register_etf_commands(table, runtime, *market, endpoints);
}

// Shut down here because the market, endpoints and table are destroyed before the runtime.
EtfHarness::~EtfHarness() { runtime.shutdown(); }

InvokeOutcome EtfHarness::invoke(const std::string& command, Json args) {
    auto responder = std::make_shared<PromiseResponder>();
    auto future = responder->future();
    // An unknown command would never answer, so waiting on the future would block.
    if (!shell::dispatch(table, {command, std::move(args), "", responder}))
        return {false, Json("Command " + command + " not found")};
    return future.get();
}

// For example, "sh" and "510300" give the id "1.510300".
Json a_share_asset(const std::string& market, const std::string& symbol) {
    return Json{{"market", market},
                {"symbol", symbol},
                {"instrumentType", "etf"},
                {"currency", "CNY"},
                {"providerIds", {{"eastmoney", (market == "sh" ? "1." : "0.") + symbol}}}};
}

Json spy_asset() {
    return Json{
        {"market", "us"},
        {"symbol", "SPY"},
        {"instrumentType", "etf"},
        {"venue", "NYSEARCA"},
        {"currency", "USD"},
        {"providerIds",
         {{"eastmoney", "107.SPY"}, {"tencent", {{"quote", "SPY.AM"}, {"kline", "usSPY.AM"}}}, {"sina", "gb_spy"}}}};
}

}  // namespace tw::fakes
