#pragma once
// The refusal the assistant's routes give a body they cannot take.
#include <string>
#include <string_view>
#include <utility>

#include "backend/http/exchange.hpp"

namespace tw::backend::ai {

inline constexpr std::string_view kBadRequest = "AI_BAD_REQUEST";

inline ApiError bad_request(std::string message) {
    return ApiError{400, std::string(kBadRequest), std::move(message), Json::object()};
}

}  // namespace tw::backend::ai
