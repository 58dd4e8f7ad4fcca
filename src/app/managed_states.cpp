/*
 * Puts the shared states into the builder and later builds the command table from them. The table
 * cannot be made at once, because it needs the application, so a factory is returned that looks
 * the states up when it is called. Registration therefore has to come before the factory runs.
 */
#include "app/managed_states.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/program_commands.hpp"
#include "desktop/main_window.hpp"
#include "market/market_state.hpp"
#include "notify/pending_navigation.hpp"
#include "shell/invoke.hpp"

namespace tw::app {

void register_managed_states(shell::Builder& builder) {
    builder.manage(std::make_shared<notify::NotificationNavigationState>());
    builder.manage(std::make_shared<desktop::CloseBehaviorState>());
    auto market = market::MarketState::create();
    if (!market) {
        std::fprintf(stderr, "%s\n", market.error().c_str());
        std::exit(1);
    }
    builder.manage(std::shared_ptr<market::MarketState>(std::move(*market)));
}

shell::InvokeHandlerFactory command_table(net::Runtime& runtime, const net::Endpoints& endpoints) {
    // Both references are captured, not copied, so they must stay valid for as long as commands
    // are dispatched.
    return [&runtime, &endpoints](shell::AppHandle& app) -> shell::CommandRouter::InvokeHandler {
        auto* market = app.state<market::MarketState>();
        auto* close = app.state<desktop::CloseBehaviorState>();
        auto* navigations = app.state<notify::NotificationNavigationState>();
        if (!market || !close || !navigations) return nullptr;  // every own command then reads as not found
        // Shared with the returned handler, which keeps the table alive after this factory
        // returns.
        auto table = std::make_shared<commands::CommandTable>();
        register_program_commands(*table, runtime, endpoints, *market, *close, *navigations, &app);
        return [table](shell::Invoke invoke) { return shell::dispatch(*table, std::move(invoke)); };
    };
}

}  // namespace tw::app
