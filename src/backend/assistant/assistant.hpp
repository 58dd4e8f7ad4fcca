#pragma once
// The assistant's family: the chat, its history and the briefings.
#include "backend/core/family.hpp"

namespace tw::backend::assistant {

Family family();

}  // namespace tw::backend::assistant
