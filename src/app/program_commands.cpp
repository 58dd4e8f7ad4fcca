/*
 * Fills one command table by passing it through each feature's registration in turn. The features
 * share the runtime, and each is handed only the state it works on. Everything is passed on by
 * reference or pointer, so the caller keeps ownership.
 */
#include "app/program_commands.hpp"

#include "auth/auth_command.hpp"
#include "desktop/window_commands.hpp"
#include "market/boards/board_commands.hpp"
#include "market/etf/etf_command.hpp"
#include "market/financials/financial_commands.hpp"
#include "market/kline/kline_commands.hpp"
#include "market/news/news_command.hpp"
#include "market/quotes/quote_commands.hpp"
#include "market/search/search_command.hpp"
#include "notify/notify_commands.hpp"

namespace tw::app {

void register_program_commands(commands::CommandTable& table, net::Runtime& runtime, const net::Endpoints& endpoints,
                               market::MarketState& market, desktop::CloseBehaviorState& close,
                               notify::NotificationNavigationState& navigations, shell::AppHandle* app) {
    // The seven market groups take the same four arguments and share one MarketState.
    market::register_quote_commands(table, runtime, market, endpoints);
    market::register_kline_commands(table, runtime, market, endpoints);
    market::register_search_commands(table, runtime, market, endpoints);
    market::register_news_commands(table, runtime, market, endpoints);
    market::register_board_commands(table, runtime, market, endpoints);
    market::register_financial_commands(table, runtime, market, endpoints);
    market::register_etf_commands(table, runtime, market, endpoints);
    // The application pointer may be null and is passed on unchecked, here and to the window
    // commands.
    notify::register_notify_commands(table, navigations, app);
    // Sign-in needs no managed state, only the runtime and the endpoints.
    auth::register_auth_commands(table, runtime, endpoints);
    desktop::register_window_commands(table, runtime, close, app);
}

}  // namespace tw::app
