#pragma once
// The completion of one suspended asynchronous operation, stored type-erased until some thread completes it.
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <utility>

namespace tw::net::detail {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;

class PendingHandler {
public:
    PendingHandler() = default;

    template <class Handler>
    explicit PendingHandler(Handler&& handler) {
        auto work = asio::prefer(asio::get_associated_executor(handler, asio::system_executor{}),
                                 asio::execution::outstanding_work.tracked);
        fn_ = [h = std::forward<Handler>(handler), work = std::move(work)](ErrorCode ec) mutable {
            asio::post(work, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
        };
    }

    explicit operator bool() const { return static_cast<bool>(fn_); }

    // Posts the handler onto its own executor with `ec`; does nothing when already completed.
    void complete(ErrorCode ec) {
        if (!fn_) return;
        auto fn = std::move(fn_);
        fn_ = nullptr;
        fn(ec);
    }

private:
    std::move_only_function<void(ErrorCode)> fn_;
};

}  // namespace tw::net::detail
