/*
 * Reads the process's arguments from the kernel's zero-separated list, so they need not be passed
 * down from main.
 */
#include "app/process_args.hpp"

#include <fstream>
#include <iterator>

namespace tw::app {

std::vector<std::string> process_args() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        const auto end = all.find('\0', start);
        // Empty arguments are kept: "a\0\0b\0" gives "a", "" and "b", and the last zero byte adds
        // nothing.
        args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

}  // namespace tw::app
