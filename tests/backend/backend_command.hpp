#pragma once
// A subcommand of the tidewell-backend program run to completion by a test.
#include <string>
#include <vector>

namespace tw::test {

struct CommandResult {
    int status = -1;  // the exit status
    std::string out;  // standard output
};

// Runs tidewell-backend with these arguments and waits for it.
CommandResult run_backend_command(const std::vector<std::string>& args);

}  // namespace tw::test
