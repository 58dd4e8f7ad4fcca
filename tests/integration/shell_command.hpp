#pragma once
// Command lines run through sh by the integration tests, and their standard output read to the end.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>

namespace tw::test {

// A word quoted for sh.
inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct CommandOutput {
    int exit_code = -1;  // -1 when it could not run or ended by a signal
    std::string out;
};

inline CommandOutput run_command_line(const std::string& cmd) {
    CommandOutput r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    const int status = pclose(p);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace tw::test
