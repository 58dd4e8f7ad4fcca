#include "app/managed_states.hpp"

#include <cstdio>
#include <cstdlib>

#include "commands/dispatcher.hpp"
#include "market/market_state.hpp"
#include "notify/pending_navigation.hpp"

namespace tw::app {

void register_managed_states(shell::Builder& builder) {
    builder.manage(std::make_shared<notify::NotificationNavigationState>());
    builder.manage(std::make_shared<commands::CloseBehaviorState>());
    auto market = market::MarketState::create();
    if (!market) {
        std::fprintf(stderr, "%s\n", market.error().c_str());
        std::exit(1);
    }
    builder.manage(std::shared_ptr<market::MarketState>(std::move(*market)));
}

shell::InvokeHandlerFactory command_table(net::Runtime& runtime) {
    return [&runtime](shell::AppHandle& app) -> shell::CommandRouter::InvokeHandler {
        auto* market = app.state<market::MarketState>();
        auto* close = app.state<commands::CloseBehaviorState>();
        auto* navigations = app.state<notify::NotificationNavigationState>();
        if (!market || !close || !navigations) return nullptr;  // every own command then reads as not found
        auto dispatcher = std::make_shared<commands::Dispatcher>(commands::Context{runtime, *market, *close, *navigations, &app});
        return [dispatcher](commands::Invoke invoke) { return dispatcher->invoke_handler(std::move(invoke)); };
    };
}

}  // namespace tw::app
