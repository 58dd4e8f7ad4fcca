#pragma once
// A small "{}" formatter: the standard library here has no <format>. Arguments are texts or integers, written in
// order; "{{" and "}}" are not special.
#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace tw::util {

namespace detail {
inline void put(std::string& out, std::string_view s) { out.append(s); }
inline void put(std::string& out, const char* s) { out.append(s ? s : ""); }
inline void put(std::string& out, const std::string& s) { out.append(s); }
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) void put(std::string& out, T v) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}
inline void put(std::string& out, char c) { out.push_back(c); }

inline void next(std::string& out, std::string_view& pattern) {
    const auto pos = pattern.find("{}");
    out.append(pattern.substr(0, pos));
    pattern.remove_prefix(pos == std::string_view::npos ? pattern.size() : pos + 2);
}
}  // namespace detail

template <class... Args>
std::string fmt(std::string_view pattern, const Args&... args) {
    std::string out;
    out.reserve(pattern.size() + 16 * sizeof...(Args));
    ((detail::next(out, pattern), detail::put(out, args)), ...);
    out.append(pattern);
    return out;
}

}  // namespace tw::util
