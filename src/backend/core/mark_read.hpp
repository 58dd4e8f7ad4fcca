#pragma once
// The mark-read route of a family whose items belong to one user and carry a `read_ms` column (NULL while unread).
#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "backend/core/services.hpp"
#include "backend/core/sessions.hpp"
#include "backend/http/exchange.hpp"

namespace tw::backend {

inline constexpr std::size_t kMaxMarkReadIds = 500;

// Marks the body's `ids` (at most kMaxMarkReadIds) read now, in one transaction, each with `mark` (parameters: now
// (ms), id, user; it changes a row of that user still unread); rows of another user or read already are left as
// they are. Answers {"marked": rows changed, "read_at": now}.
boost::asio::awaitable<Outcome> mark_rows_read(Services& services, const Request& request, const SessionUser& user,
                                               const store::Query& mark);

}  // namespace tw::backend
