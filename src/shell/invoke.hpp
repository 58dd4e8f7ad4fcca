#pragma once
// One call from a page into the program's command table, as the bridge carries it.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "commands/command_table.hpp"
#include "util/json.hpp"

namespace tw::shell {

using Bytes = std::vector<std::uint8_t>;
// A JSON object of camelCase arguments, or a raw byte payload.
using Payload = std::variant<Json, Bytes>;

// Answers a pending call exactly once. Implementations may be called from any thread; the shell's own one hops
// back to the main thread before it touches the web view.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(Json value) = 0;
    virtual void reject(Json error) = 0;
};

struct Invoke {
    std::string command;
    Payload payload;
    std::string window;  // label of the calling window ("main", "ticker"); empty outside the shell
    std::shared_ptr<Responder> responder;
};

// The table's answer, given through the responder.
inline commands::Answer answer_through(std::shared_ptr<Responder> responder) {
    return [responder = std::move(responder)](commands::Result result) {
        if (result)
            responder->resolve(std::move(*result));
        else
            responder->reject(std::move(result.error()));
    };
}

// Hands the call to the table; false (nothing answered) when the table has no such command.
inline bool dispatch(const commands::CommandTable& table, Invoke invoke) {
    commands::Call call{std::move(invoke.command), Json::object(), false, std::move(invoke.window)};
    if (auto* json = std::get_if<Json>(&invoke.payload))
        call.args = std::move(*json);
    else
        call.raw_bytes = true;
    return table.dispatch(std::move(call), answer_through(std::move(invoke.responder)));
}

}  // namespace tw::shell
