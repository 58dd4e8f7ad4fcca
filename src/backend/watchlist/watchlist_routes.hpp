#pragma once
// GET and PUT /watchlist: a signed-in user's whole list, replaced only by a writer that saw the list's current
// `updated_at` (any other gets 409 WATCHLIST_CONFLICT with the stored list).
#include "backend/core/family.hpp"

namespace tw::backend::watchlist {

Family family();

}  // namespace tw::backend::watchlist
