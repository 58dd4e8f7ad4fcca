#pragma once
// The refusal the assistant's routes give a body they cannot take.
#include <string>
#include <utility>

#include "backend/http/exchange.hpp"

namespace tw::backend::ai {

inline ApiError bad_request(std::string message) {
    return ApiError{400, "AI_BAD_REQUEST", std::move(message), Json::object()};
}

}  // namespace tw::backend::ai
