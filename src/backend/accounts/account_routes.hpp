#pragma once
// The account routes: registration, password and code sign-in, codes for the four scenes, password reset, phone
// binding, the current user and the activity ping.
#include "backend/core/family.hpp"

namespace tw::backend::accounts {

Family family();

}  // namespace tw::backend::accounts
