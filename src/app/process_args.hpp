#pragma once
#include <string>
#include <vector>

namespace tw::app {

// Every argument of the process, the program path first.
std::vector<std::string> process_args();

}  // namespace tw::app
