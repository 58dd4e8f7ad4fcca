/*
 * Hands out permits under one mutex in the shared State. acquire first tries to take a permit
 * without suspending, and otherwise waits in wait_turn, whose queued handler is completed by
 * release, cancel or close. Whichever of these removes the waiter under the lock is the one that
 * completes it, after unlocking.
 */
#include "net/semaphore.hpp"

namespace tw::net {

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : st_(std::make_shared<State>()) { st_->permits = permits; }

void AsyncSemaphore::Permit::release() {
    // Moving st_ out leaves the Permit empty, so a second release, or the destructor after one,
    // does nothing.
    if (auto st = std::move(st_)) st->release();
}

void AsyncSemaphore::State::release() {
    detail::PendingHandler next;
    {
        std::lock_guard lk(mu);
        if (!closed && !queue.empty()) {
            next = std::move(queue.front().handler);
            queue.pop_front();
        } else {
            // The count grows only when nobody takes the permit over; counting a handed-over
            // permit as well would let a newcomer take it too.
            ++permits;
        }
    }
    next.complete({});  // the permit passes straight to the first waiter
}

// If release or close has already removed the waiter, no id matches, h stays empty and complete
// does nothing: the earlier outcome stands.
void AsyncSemaphore::State::cancel(std::uint64_t id) {
    detail::PendingHandler h;
    {
        std::lock_guard lk(mu);
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (it->id == id) {
                h = std::move(it->handler);
                queue.erase(it);
                break;
            }
        }
    }
    h.complete(asio::error::operation_aborted);
}

namespace {
// Delivers the error code as a value instead of an exception, so acquire can tell closing from
// cancellation.
constexpr auto kAwaitTuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

asio::awaitable<std::tuple<detail::ErrorCode>> AsyncSemaphore::wait_turn(std::shared_ptr<State> st) {
    return asio::async_initiate<decltype(kAwaitTuple) const, void(detail::ErrorCode)>(
        [st = std::move(st)](auto handler) {
            // Fetched before the handler is moved from.
            auto slot = asio::get_associated_cancellation_slot(handler);
            std::unique_lock lk(st->mu);
            // State may have changed since try_take let go of the lock, so both cases are tested
            // again before queueing.
            if (st->closed) {
                lk.unlock();
                detail::PendingHandler(std::move(handler)).complete(asio::error::shut_down);
                return;
            }
            if (st->permits > 0 && st->queue.empty()) {
                --st->permits;
                lk.unlock();
                detail::PendingHandler(std::move(handler)).complete({});
                return;
            }
            auto id = ++st->next_id;
            st->queue.push_back(Waiter{id, detail::PendingHandler(std::move(handler))});
            lk.unlock();
            if (slot.is_connected()) {
                slot.assign([st, id](asio::cancellation_type type) {
                    if (type != asio::cancellation_type::none) st->cancel(id);
                });
            }
        },
        kAwaitTuple);
}

// 0: taken at once, 1: closed, 2: must wait.
int AsyncSemaphore::State::try_take() {
    std::lock_guard lk(mu);
    if (closed) return 1;
    // A free permit is not enough: the queue must be empty too, or a newcomer would overtake
    // waiters.
    if (permits > 0 && queue.empty()) {
        --permits;
        return 0;
    }
    return 2;
}

asio::awaitable<std::expected<AsyncSemaphore::Permit, SemaphoreClosed>> AsyncSemaphore::acquire() {
    // The local copy keeps State alive through the wait, even if the semaphore object is destroyed
    // meanwhile.
    auto st = st_;
    const int now = st->try_take();
    if (now == 1) co_return std::unexpected(SemaphoreClosed{});
    if (now == 2) {
        const detail::ErrorCode ec = std::get<0>(co_await wait_turn(st));
        if (ec == asio::error::shut_down) co_return std::unexpected(SemaphoreClosed{});
        if (ec) throw boost::system::system_error(ec);  // cancelled: unwinds like any cancelled Asio operation
    }
    co_return Permit(st);
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire() {
    std::lock_guard lk(st_->mu);
    if (st_->closed || st_->permits == 0 || !st_->queue.empty()) return std::nullopt;
    --st_->permits;
    return Permit(st_);
}

void AsyncSemaphore::close() {
    std::list<Waiter> waiters;
    {
        std::lock_guard lk(st_->mu);
        st_->closed = true;
        // Taking the whole queue under the lock leaves later release and cancel calls nothing to
        // complete twice. Permits already held stay valid.
        waiters.swap(st_->queue);
    }
    for (auto& w : waiters) w.handler.complete(asio::error::shut_down);
}

bool AsyncSemaphore::closed() const {
    std::lock_guard lk(st_->mu);
    return st_->closed;
}

std::size_t AsyncSemaphore::available() const {
    std::lock_guard lk(st_->mu);
    return st_->permits;
}

std::size_t AsyncSemaphore::waiting() const {
    std::lock_guard lk(st_->mu);
    return st_->queue.size();
}

}  // namespace tw::net
