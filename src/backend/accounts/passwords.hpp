#pragma once
// Password hashes with libsodium's crypto_pwhash (Argon2id, in its self-describing string form), computed on a few
// threads of their own so that hashing never holds up the server's threads and the memory it takes stays bounded.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::backend::accounts {

// Argon2id with 2 passes over 19 MiB.
inline constexpr unsigned long long kPasswordOps = 2;
inline constexpr std::size_t kPasswordMemory = 19u * 1024 * 1024;

inline constexpr std::size_t kPasswordMin = 6;    // UTF-16 code units, as the sign-in form counts them
inline constexpr std::size_t kPasswordMax = 128;

// The length of a UTF-8 text in UTF-16 code units.
std::size_t utf16_length(std::string_view text);

class PasswordHasher {
public:
    explicit PasswordHasher(unsigned threads);
    ~PasswordHasher();

    // The hash string of a password (empty on an allocation failure).
    boost::asio::awaitable<std::string> hash(std::string password);
    // Whether the password matches the hash; an empty hash still takes the time of a check and gives false.
    boost::asio::awaitable<bool> verify(std::string password, std::string hash);

private:
    boost::asio::thread_pool pool_;
    std::string dummy_;  // checked against when there is no hash, so a missing account takes as long as a wrong password
};

}  // namespace tw::backend::accounts
