#pragma once
// Password hashes with libsodium's crypto_pwhash (Argon2id, in its self-describing string form), computed on the
// backend's few compute threads so that hashing never holds up the server's threads and the memory it takes stays
// bounded. At most a set number of hashes wait or run at once; past that a hash is refused at once. A waiter
// cancelled (a request at its deadline) resumes at once: its hash, still queued or running, is abandoned (a queued
// one never runs) and its result dropped, and nothing of the waiter is touched after it resumed.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tw::backend::accounts {

// Argon2id with 2 passes over 19 MiB.
inline constexpr unsigned long long kPasswordOps = 2;
inline constexpr std::size_t kPasswordMemory = 19u * 1024 * 1024;

inline constexpr std::size_t kPasswordMin = 6;  // UTF-16 code units, as the sign-in form counts them
inline constexpr std::size_t kPasswordMax = 128;

// The length of a UTF-8 text in UTF-16 code units.
std::size_t utf16_length(std::string_view text);

// Why a hash gave no result: too many hashes waiting already, or the waiter was cancelled.
enum class HashFailure { Busy, Cancelled };
template <class T>
using Hashed = std::expected<T, HashFailure>;

using HashCount = std::shared_ptr<std::atomic<std::size_t>>;

// A place among the hashes waiting or running, held from before the work it is for; dropping it gives it back.
class HashSlot {
public:
    HashSlot(HashSlot&&) noexcept = default;
    HashSlot& operator=(HashSlot&& other) noexcept {
        std::swap(pending_, other.pending_);  // the place held before goes with `other`
        return *this;
    }
    ~HashSlot() {
        if (pending_) pending_->fetch_sub(1);
    }

private:
    friend class PasswordHasher;
    explicit HashSlot(HashCount pending) : pending_(std::move(pending)) {}
    HashCount pending_;
};

class PasswordHasher {
public:
    // `max_pending`: hashes waiting or running at once (0: no bound).
    PasswordHasher(boost::asio::any_io_executor compute, std::size_t max_pending);

    // A place for one hash; nothing when as many are waiting or running as allowed.
    std::optional<HashSlot> reserve();

    // The hash string of a password (empty on an allocation failure).
    boost::asio::awaitable<Hashed<std::string>> hash(std::string password);
    // Whether the password matches the hash; an empty hash still takes the time of a check and gives false.
    boost::asio::awaitable<Hashed<bool>> verify(std::string password, std::string hash);
    // The same in a place already held (never Busy).
    boost::asio::awaitable<Hashed<bool>> verify(HashSlot slot, std::string password, std::string hash);

private:
    // Without a slot, one is reserved first.
    template <class T>
    boost::asio::awaitable<Hashed<T>> run(std::optional<HashSlot> slot, std::function<T()> work);
    boost::asio::awaitable<Hashed<bool>> check(std::optional<HashSlot> slot, std::string password, std::string hash);

    boost::asio::any_io_executor compute_;
    std::size_t max_pending_;
    HashCount pending_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::string
        dummy_;  // checked against when there is no hash, so a missing account takes as long as a wrong password
};

}  // namespace tw::backend::accounts
