#pragma once
// The assistant's family: the chat, its history and the briefings.
#include "backend/core/family.hpp"

namespace tw::backend::ai {

Family assistant_family();

}  // namespace tw::backend::ai
