#pragma once
// One call as the command table sees it, and the argument readers a registration lists. Every argument failure is
// "invalid args `{key}` for command `{command}`: {reason}".
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json.hpp"
#include "util/json_reader.hpp"

namespace tw::commands {

struct Call {
    std::string command;
    Json args = Json::object();  // the argument object
    bool raw_bytes = false;      // the page sent raw bytes: every key is then refused
    std::string window;          // label of the calling window ("main", "ticker"); empty outside the shell

    // The name argument errors give: "plugin:window|set_size" reads as "set_size".
    std::string_view shown_name() const {
        const auto bar = command.find('|');
        return bar == std::string::npos ? std::string_view(command) : std::string_view(command).substr(bar + 1);
    }
};

// Reads named arguments; `args` null stands for a raw-bytes payload.
class Args {
public:
    Args(const Json* args, std::string_view command) : args_(args), command_(command) {}
    explicit Args(const Call& call) : Args(call.raw_bytes ? nullptr : &call.args, call.shown_name()) {}

    template <class F>
    auto required(std::string_view key, F&& reader) const
        -> std::expected<typename std::invoke_result_t<F, const Json&>::value_type, std::string> {
        const Json* v = nullptr;
        if (auto e = lookup(key, v)) return std::unexpected(*e);
        if (!v)
            return std::unexpected(
                fail(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
        auto r = reader(*v);
        if (!r) return std::unexpected(fail(key, r.error()));
        return std::move(*r);
    }

    // Absent and null both give nothing.
    template <class F>
    auto optional(std::string_view key, F&& reader) const
        -> std::expected<std::optional<typename std::invoke_result_t<F, const Json&>::value_type>, std::string> {
        using T = typename std::invoke_result_t<F, const Json&>::value_type;
        const Json* v = nullptr;
        if (auto e = lookup(key, v)) return std::unexpected(*e);
        if (!v || v->is_null()) return std::optional<T>{};
        auto r = reader(*v);
        if (!r) return std::unexpected(fail(key, r.error()));
        return std::optional<T>{std::move(*r)};
    }

    std::string fail(std::string_view key, std::string_view reason) const {
        return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
               "`: " + std::string(reason);
    }

private:
    std::optional<std::string> lookup(std::string_view key, const Json*& out) const {
        if (!args_) {
            return fail(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                                 " but the IPC call used a bytes payload");
        }
        out = nullptr;
        if (args_->is_object()) {
            auto it = args_->find(key);
            if (it != args_->end()) out = &*it;
        }
        return std::nullopt;
    }

    const Json* args_;
    std::string_view command_;
};

// Argument readers: each gives its value from a call, or the error text that answers the call.
template <class F>
struct Required {
    std::string_view key;
    F read;
    auto operator()(const Call& call) const { return Args(call).required(key, read); }
};

template <class F>
struct Optional {
    std::string_view key;
    F read;
    auto operator()(const Call& call) const { return Args(call).optional(key, read); }
};

// The required argument `key`, read by `read` (const Json& -> std::expected<T, std::string>).
template <class F>
Required<F> arg(std::string_view key, F read) {
    return {key, std::move(read)};
}

// The optional argument `key`: absent or null give std::nullopt.
template <class F>
Optional<F> opt(std::string_view key, F read) {
    return {key, std::move(read)};
}

// The reader a parameter type implies, for an argument named by its key alone: read_value(std::type_identity<T>,
// const Json&) -> std::expected<T, std::string>, declared here for the plain types and beside a record's own type
// for the others (found by argument-dependent lookup).
inline auto read_value(std::type_identity<std::string>, const Json& v) { return util::read_string(v); }
inline auto read_value(std::type_identity<bool>, const Json& v) { return util::read_bool(v); }
inline auto read_value(std::type_identity<double>, const Json& v) { return util::read_number(v); }
inline auto read_value(std::type_identity<std::uint64_t>, const Json& v) { return util::read_u64(v); }
inline auto read_value(std::type_identity<std::uint32_t>, const Json& v) { return util::read_u32(v); }
template <class T>
std::expected<std::vector<T>, std::string> read_value(std::type_identity<std::vector<T>>, const Json& v);

template <class T>
struct ValueReader {
    auto operator()(const Json& v) const { return read_value(std::type_identity<T>{}, v); }
};

// A sequence of values, read in order; the first element that fails gives the error.
template <class T>
std::expected<std::vector<T>, std::string> read_value(std::type_identity<std::vector<T>>, const Json& v) {
    if (!v.is_array()) return std::unexpected(util::invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto one = ValueReader<T>{}(e);
        if (!one) return std::unexpected(std::move(one.error()));
        out.push_back(std::move(*one));
    }
    return out;
}

// Stores a reader's value into a record's field, or gives its error text (the field step of util::read_record).
template <class T, class R>
std::optional<std::string> store(T& out, R&& result) {
    if (!result) return std::move(result.error());
    out = std::move(*result);
    return std::nullopt;
}

// The label of the calling window.
inline constexpr auto window_label = [](const Call& call) -> std::expected<std::string, std::string> {
    return call.window;
};

}  // namespace tw::commands
