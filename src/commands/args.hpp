#pragma once
// Reads the named arguments of one invoke. Every failure is "invalid args `{key}` for command `{command}`: {reason}".
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/invoke.hpp"

namespace tw::commands {

class Args {
public:
    Args(const Payload& payload, std::string_view command) : payload_(payload), command_(command) {}

    template <class F>
    auto required(std::string_view key, F&& reader) const
        -> std::expected<typename std::invoke_result_t<F, const Json&>::value_type, std::string> {
        const Json* v = nullptr;
        if (auto e = lookup(key, v)) return std::unexpected(*e);
        if (!v) return std::unexpected(fail(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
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
        return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + std::string(reason);
    }

private:
    // Finds the key; a bytes payload fails every key.
    std::optional<std::string> lookup(std::string_view key, const Json*& out) const {
        if (std::holds_alternative<Bytes>(payload_)) {
            return fail(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                                 " but the IPC call used a bytes payload");
        }
        const Json& obj = std::get<Json>(payload_);
        out = nullptr;
        if (obj.is_object()) {
            auto it = obj.find(key);
            if (it != obj.end()) out = &*it;
        }
        return std::nullopt;
    }

    const Payload& payload_;
    std::string_view command_;
};

}  // namespace tw::commands
