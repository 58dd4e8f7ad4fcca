#pragma once
// One call from a page (or from tidewell-invoke) into the command table.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "util/json.hpp"

namespace tw::commands {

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

}  // namespace tw::commands
