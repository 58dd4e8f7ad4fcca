#pragma once
// An in-process command table for the ETF tests: a runtime, a market state on a manual clock, and the ETF command;
// one loopback fake server per process stands in for every ETF host.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <memory>

#include "commands/command_table.hpp"
#include "fakes/etf_fake_sources.hpp"
#include "market/market_state.hpp"
#include "net/endpoints.hpp"
#include "net/runtime.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"

namespace tw::fakes {

// The process's fake ETF hosts; the first call points the ETF endpoints at it.
test::FakeHttpServer& etf_server();

struct InvokeOutcome {
    bool ok = false;
    Json value;
};

class EtfHarness {
public:
    EtfHarness();
    ~EtfHarness();

    InvokeOutcome invoke(const std::string& command, Json args);
    InvokeOutcome fetch(const Json& asset) { return invoke("fetch_etf_fundamentals", Json{{"asset", asset}}); }

    template <class T>
    T run(boost::asio::awaitable<T> op) {
        return boost::asio::co_spawn(runtime.executor(), std::move(op), boost::asio::use_future).get();
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    net::Runtime runtime{4, 1};
    std::unique_ptr<market::MarketState> market;
    net::Endpoints endpoints;  // the process's, with the ETF hosts on the fake
    commands::CommandTable table;
};

// A Shanghai or Shenzhen fund's asset JSON with matching ids.
Json a_share_asset(const std::string& market = "sh", const std::string& symbol = "510300");
Json spy_asset();

}  // namespace tw::fakes
