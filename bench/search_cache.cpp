// Times 1,000 search_stocks calls answered from the 60 s search cache: through the command table (argument reading,
// task spawn on the worker pool, cache lookup, JSON result) and through the search function alone.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

#include "market/search/search_command.hpp"
#include "shell/invoke.hpp"
#include "fakes/fake_http_server.hpp"
#include "fakes/search_fakes.hpp"
#include "market/market_state.hpp"
#include "market/search/search_keys.hpp"
#include "market/search/security_search.hpp"
#include "market/search/suggest_mapping.hpp"
#include "market/search/suggest_reply.hpp"
#include "net/endpoints.hpp"
#include "net/runtime.hpp"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Fills the search cache with one entry and times hits on it by two routes. On the command route
// dispatch answers through a PromiseResponder, whose future main waits on; on the other a
// coroutine runs on an io_context driven by main itself. Each call boils down to a bool that is
// true only for seven suggestions, and a final look at the server's request count confirms that
// the cache gave the answers. A promise can be set only once, so each command call needs a new
// responder, answered by either resolve or reject.
class PromiseResponder final : public tw::shell::Responder {
public:
    std::future<bool> future() { return p_.get_future(); }
    void resolve(tw::Json value) override { p_.set_value(value.is_array() && value.size() == 7); }
    void reject(tw::Json) override { p_.set_value(false); }

private:
    std::promise<bool> p_;
};

// Sorts its own copy and returns the upper middle value, index 500 of 1,000 samples; v must not be
// empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    // A cache miss would go to this loopback server; the run fails if it is ever asked.
    tw::test::FakeHttpServer srv;
    srv.route(std::string(tw::test::kSuggestPath), tw::test::Reply::json(tw::test::suggest_body_mixed()));
    // Must happen before Endpoints::from_environment() below, which takes the address from the
    // environment. The final 1 replaces a value that is already set.
    setenv("TIDEWELL_ENDPOINT_EASTMONEY_SEARCH", srv.base_url().c_str(), 1);

    auto state = tw::market::MarketState::create().value();
    auto reply = tw::market::read_suggest_response(tw::test::suggest_body_mixed()).value();
    // The cached list comes from the same body the loopback server would send, through the
    // program's own reader and mapping, so a hit returns what a real search would have stored.
    auto suggestions = tw::market::map_suggest_items(tw::market::suggest_items(std::move(reply)), 10, std::nullopt);
    // The key holds the bare text and the 10, while the calls below put blanks around the text and
    // give no count. A hit therefore depends on the search trimming the query and falling back to
    // 10; if either changes, this key must follow.
    tw::market::search_cache_put(*state, tw::market::search_cache_key("贵州茅台", 10, std::nullopt), suggestions);

    tw::net::Runtime runtime;
    tw::commands::CommandTable table;
    const tw::net::Endpoints endpoints = tw::net::Endpoints::from_environment();
    tw::market::register_search_commands(table, runtime, *state, endpoints);
    const tw::Json args = tw::Json::parse(R"({"args":{"q":" 贵州茅台 ","traceId":"bench"}})");

    auto command_once = [&]() {
        auto responder = std::make_shared<PromiseResponder>();
        // The future is taken before dispatch, as the answer may come from another thread at once.
        // The local shared_ptr keeps the promise alive until get() returns.
        auto fut = responder->future();
        tw::shell::dispatch(table, {"search_stocks", args, "main", responder});
        return fut.get();
    };
    asio::io_context io;
    auto core_once = [&]() {
        auto fut = asio::co_spawn(io,
                                  tw::market::search_stocks(*state, {" 贵州茅台 ", std::nullopt, std::nullopt, "bench"},
                                                            {srv.base_url(), "https://www.eastmoney.com"}),
                                  asio::use_future);
        // The previous run() left the context stopped, and without restart() this one would return
        // at once and get() would never finish.
        io.restart();
        io.run();
        auto r = fut.get();
        return r.has_value() && r->size() == 7;
    };

    // The results are ignored here, but a miss would still show: the request count checked at the
    // end covers the warm-up as well.
    for (int i = 0; i < 100; ++i) command_once(), core_once();  // warm-up

    const int n = 1000;
    std::vector<double> command_us, core_us;
    for (int i = 0; i < n; ++i) {
        auto t0 = Clock::now();
        if (!command_once()) {
            std::fprintf(stderr, "command call %d was not answered from the cache\n", i);
            return 1;
        }
        command_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    for (int i = 0; i < n; ++i) {
        auto t0 = Clock::now();
        if (!core_once()) {
            std::fprintf(stderr, "search call %d was not answered from the cache\n", i);
            return 1;
        }
        core_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    // The size checks alone cannot tell a hit from a miss, because the server's reply also maps to
    // seven suggestions. Only this count does.
    if (srv.request_count() != 0) {
        std::fprintf(stderr, "the suggestion service was asked %zu times\n", srv.request_count());
        return 1;
    }
    std::printf("search_stocks from the cache, %d calls (7 suggestions each)\n", n);
    std::printf("  through the command table: median %.2f us per call\n", median(command_us));
    std::printf("  search function alone:     median %.2f us per call\n", median(core_us));
    // Every command call has been waited for by now, so no answer is outstanding when the workers
    // stop.
    runtime.shutdown();
    return 0;
}
