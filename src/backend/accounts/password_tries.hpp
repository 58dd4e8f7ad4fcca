#pragma once
// Wrong passwords are limited per phone and per client address. Each sign-in with a password takes a try of both
// before its hash (a refused request costs no hash, and concurrent guesses cannot pass together), once the hash has
// its place (a request refused as busy is not a try); past a few free tries each further try waits a growing delay,
// and after many the key is locked for a while. A correct password clears its phone's tries and gives its address's
// try back; a code sent to the phone clears the phone's tries. The tries live in the database, so that the limits
// hold across server processes.
#include <cstdint>
#include <optional>
#include <string>

#include "backend/core/services.hpp"
#include "backend/store/database.hpp"

namespace tw::backend::accounts {

// Inside a transaction: a try for the phone from the address. Nothing when it may go on, else the seconds until
// one is allowed (the transaction is then meant to be rolled back, so that neither key counts it).
std::optional<std::int64_t> take_password_try(store::Sql& sql, const PasswordLimits& limits, const std::string& phone,
                                              const std::string& address, std::int64_t now_s);

// Inside a transaction, once the phone is proven by a code sent to it: the phone starts over (its hold ends); the
// addresses keep theirs.
void phone_proven(store::Sql& sql, const std::string& phone);

// Inside a transaction, after a correct password: the phone starts over, and the address's try is given back.
void password_accepted(store::Sql& sql, const std::string& phone, const std::string& address);

}  // namespace tw::backend::accounts
