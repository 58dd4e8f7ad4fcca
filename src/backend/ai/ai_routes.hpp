#pragma once
// The AI assistant's routes: each group of them in its own files, registered here with its schema steps.
#include "backend/core/family.hpp"

namespace tw::backend::ai {

Family family();

}  // namespace tw::backend::ai
