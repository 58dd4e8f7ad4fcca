// Calls one command of the command table by name with a JSON argument object, outside the desktop shell.
//   tidewell-invoke <command> [json-args]   prints the resolved value (exit 0) or the rejection (exit 1) as JSON
//   tidewell-invoke --endpoints             prints every endpoint as NAME=value
//   tidewell-invoke --commands              prints the program's own command names, one a line, in registration order
#include <cstdio>
#include <future>
#include <iostream>
#include <string>

#include "app/program_commands.hpp"
#include "desktop/main_window.hpp"
#include "market/market_state.hpp"
#include "net/endpoints.hpp"
#include "net/runtime.hpp"
#include "notify/pending_navigation.hpp"
#include "util/json_build.hpp"
#include "util/json_depth.hpp"
#include "util/json_dump.hpp"

namespace {

struct Outcome {
    bool ok;
    tw::Json value;
};

int usage() {
    std::fputs(
        "usage: tidewell-invoke <command> [json-args | -]\n       tidewell-invoke --endpoints\n       tidewell-invoke "
        "--commands\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    const tw::net::Endpoints endpoints = tw::net::Endpoints::from_environment();
    if (command == "--endpoints") {
        std::cout << endpoints.listing();
        return 0;
    }
    tw::Json args = tw::Json::object();
    if (argc >= 3) {
        // "-": the arguments come on standard input (a list too long for one command-line argument).
        std::string text = argv[2];
        if (text == "-") {
            text.clear();
            char buf[1 << 16];
            while (const std::size_t n = std::fread(buf, 1, sizeof buf, stdin)) text.append(buf, n);
        }
        if (auto excess = tw::util::find_json_depth_excess(text)) {
            // Refused as the command table refuses a bad argument, before anything runs.
            const std::string key = excess->keys.empty() ? "args" : excess->keys.front();
            const std::string text =
                "invalid args `" + key + "` for command `" + command + "`: " + tw::util::json_depth_reason();
            std::cout << tw::util::dump_json(tw::Json(text)) << '\n';
            return 1;
        }
        args = tw::util::parse_json_text(text);
        if (args.is_discarded()) {
            std::fputs("tidewell-invoke: the arguments are not valid JSON\n", stderr);
            return 2;
        }
    }
    if (argc > 3) return usage();

    auto market = tw::market::MarketState::create();
    if (!market) {
        std::fprintf(stderr, "%s\n", market.error().c_str());
        return 101;
    }
    tw::net::Runtime runtime;
    tw::desktop::CloseBehaviorState close_behavior;
    tw::notify::NotificationNavigationState navigations;
    tw::commands::CommandTable table;
    tw::app::register_program_commands(table, runtime, endpoints, **market, close_behavior, navigations, nullptr);
    if (command == "--commands") {
        if (argc > 2) return usage();
        for (const auto& name : table.names()) std::cout << name << '\n';
        runtime.shutdown();
        return 0;
    }

    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    Outcome outcome;
    const auto answer = [promise](tw::commands::Result r) {
        promise->set_value(r ? Outcome{true, std::move(*r)} : Outcome{false, std::move(r.error())});
    };
    if (!table.dispatch({command, std::move(args)}, answer)) {
        outcome = {false, tw::Json("Command " + command + " not found")};
    } else {
        outcome = future.get();
    }
    std::cout << tw::util::dump_json(outcome.value) << '\n';
    runtime.shutdown();
    return outcome.ok ? 0 : 1;
}
