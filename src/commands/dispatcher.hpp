#pragma once
// The command table: matches one of the 20 command names, reads its arguments and runs it, inline or as a task.
#include <atomic>
#include <memory>
#include <string_view>

#include "commands/invoke.hpp"

namespace tw::net { class Runtime; }
namespace tw::market { struct MarketState; }
namespace tw::shell { class AppHandle; }
namespace tw::notify { class NotificationNavigationState; }

namespace tw::commands {

// Whether closing the main window hides it to the tray instead of ending the program.
struct CloseBehaviorState {
    std::atomic<bool> close_to_tray{false};
};

struct Context {
    net::Runtime& runtime;
    market::MarketState& market;
    CloseBehaviorState& close_behavior;
    notify::NotificationNavigationState& navigations;
    shell::AppHandle* app = nullptr;  // absent outside the desktop shell (tidewell-invoke, tests)
};

class Dispatcher {
public:
    explicit Dispatcher(Context context) : ctx_(context) {}

    // True for the 20 command names: the call is then answered exactly once, here or by the spawned task.
    // False for any other name; the caller then rejects with "Command {} not found".
    bool invoke_handler(Invoke invoke);

    const Context& context() const { return ctx_; }

private:
    Context ctx_;
};

}  // namespace tw::commands
