/*
 * Rethrows a captured exception to recover its message; anything not derived from std::exception
 * gets the bare prefix.
 */
#include "commands/command_table.hpp"

#include "util/text.hpp"

namespace tw::commands {

std::string failure_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return "内部错误: " + util::sanitize_utf8(ex.what());
    } catch (...) {
        return "内部错误";
    }
}

}  // namespace tw::commands
