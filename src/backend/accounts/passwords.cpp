/*
 * Moves Argon2id hashing and checking off the caller's threads and brings each result back to the
 * coroutine that waits for it. Both public operations end in run, verify by way of check, which
 * puts in the stored dummy hash when there is none to compare with. run needs a place in the
 * shared pending count, posts the work to the compute executor and suspends the waiter. A shared
 * Job then lets either the result or a cancellation resume that waiter, whichever gets there
 * first.
 */
#include "backend/accounts/passwords.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sodium.h>

#include <optional>
#include <tuple>
#include <vector>

namespace tw::backend::accounts {

namespace asio = boost::asio;

namespace {

// The error code arrives as a value beside the result, so a cancelled wait is turned into
// HashFailure::Cancelled without an exception.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The string carries its own salt and cost settings, so equal passwords give different strings and
// a check needs nothing else. On failure the result is empty, and hash passes that on as a value,
// not as a HashFailure.
std::string hash_now(const std::string& password) {
    std::vector<char> out(crypto_pwhash_STRBYTES);
    if (crypto_pwhash_str(out.data(), password.data(), password.size(), kPasswordOps, kPasswordMemory) != 0) return {};
    return std::string(out.data());
}

// One hash handed to the compute threads. The waiter's handler is touched on the waiter's executor only (where its
// cancellation is emitted too), by whichever comes first: the result or the cancellation.
template <class T, class Handler>
struct Job {
    // The executor is read from the stored handler, so handler must stay declared before executor.
    explicit Job(Handler h) : handler(std::move(h)), executor(asio::get_associated_executor(*handler)) {}

    std::optional<Handler> handler;
    asio::associated_executor_t<Handler> executor;
    // Written on the waiter's side and read on a compute thread, hence atomic.
    std::atomic<bool> abandoned{false};

    void complete(boost::system::error_code ec, T value) {
        // The loser of the race between result and cancellation finds no handler and does nothing.
        if (!handler) return;
        Handler h = std::move(*handler);
        handler.reset();
        // Not from inside the slot's own handler: complete always runs from a posted function.
        asio::get_associated_cancellation_slot(h).clear();
        std::move(h)(ec, std::move(value));
    }
};

}  // namespace

// Counts lead bytes only: "a" followed by a four-byte emoji is five bytes and gives 1 + 2 = 3.
std::size_t utf16_length(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        n += c >= 0xF0 ? 2 : 1;            // a four-byte sequence is a surrogate pair
    }
    return n;
}

PasswordHasher::PasswordHasher(asio::any_io_executor compute, std::size_t max_pending)
    : compute_(std::move(compute)), max_pending_(max_pending) {
    // The dummy is made with the same cost settings as real hashes, so checking against it takes
    // the same work.
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    dummy_ = hash_now(std::string(reinterpret_cast<char*>(random), sizeof random));
}

std::optional<HashSlot> PasswordHasher::reserve() {
    HashSlot slot(pending_);  // counted in below; when refused, its end counts it out again
    // fetch_add returns the count before this one: with a bound of 4, a previous 3 is let in and a
    // previous 4 refused. Adding before comparing keeps two racing callers from both taking the
    // last place.
    if (pending_->fetch_add(1) >= max_pending_ && max_pending_ != 0) return std::nullopt;
    return slot;
}

template <class T>
asio::awaitable<Hashed<T>> PasswordHasher::run(std::optional<HashSlot> slot, std::function<T()> work) {
    if (!slot && !(slot = reserve())) co_return std::unexpected(HashFailure::Busy);
    auto start = [this](auto handler, std::function<T()> w, HashSlot held) {
        using J = Job<T, decltype(handler)>;
        auto job = std::make_shared<J>(std::move(handler));
        auto slot = asio::get_associated_cancellation_slot(*job->handler);
        if (slot.is_connected()) {
            slot.assign([job](asio::cancellation_type) {
                // Set at once, ahead of the posted completion, so that work still in the queue
                // sees it and skips the hash.
                job->abandoned = true;
                asio::post(job->executor, [job] { job->complete(asio::error::operation_aborted, T{}); });
            });
        }
        // The waiter's executor has work until the job has handed its result back (or found itself abandoned).
        auto guard = asio::make_work_guard(job->executor);
        // The place travels with the work, not with the waiter: a cancelled waiter's hash still
        // counts until its turn comes or it finishes.
        asio::post(compute_, [job, w = std::move(w), held = std::optional(std::move(held)),
                              g = std::move(guard)]() mutable {
            std::optional<T> value;
            // Looked at once, before the work; a hash already running goes on to its end.
            if (!job->abandoned) value = w();
            // Given back before the result is posted, so a resumed waiter does not find its own
            // finished hash still counted.
            held.reset();
            if (value)
                asio::post(job->executor, [job, v = std::move(*value)]() mutable { job->complete({}, std::move(v)); });
            g.reset();
        });
    };
    auto [ec, value] = co_await asio::async_initiate<decltype(kTuple), void(boost::system::error_code, T)>(
        std::move(start), kTuple, std::move(work), std::move(*slot));
    if (ec) co_return std::unexpected(HashFailure::Cancelled);
    co_return std::move(value);
}

asio::awaitable<Hashed<std::string>> PasswordHasher::hash(std::string password) {
    return run<std::string>(std::nullopt, [password = std::move(password)] { return hash_now(password); });
}

asio::awaitable<Hashed<bool>> PasswordHasher::verify(std::string password, std::string hash) {
    return check(std::nullopt, std::move(password), std::move(hash));
}

asio::awaitable<Hashed<bool>> PasswordHasher::verify(HashSlot slot, std::string password, std::string hash) {
    return check(std::move(slot), std::move(password), std::move(hash));
}

asio::awaitable<Hashed<bool>> PasswordHasher::check(std::optional<HashSlot> slot, std::string password,
                                                    std::string hash) {
    // Noted before the hash is moved away; the result needs it, so that even a match with the
    // dummy gives false.
    const bool has_hash = !hash.empty();
    std::string against = has_hash ? std::move(hash) : dummy_;
    return run<bool>(std::move(slot), [password = std::move(password), against = std::move(against), has_hash] {
        const bool ok = crypto_pwhash_str_verify(against.c_str(), password.data(), password.size()) == 0;
        return ok && has_hash;
    });
}

}  // namespace tw::backend::accounts
