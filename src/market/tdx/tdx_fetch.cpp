#include "market/tdx/tdx_fetch.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace tw::market::tdx {

namespace {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;
using Channel = asio::experimental::concurrent_channel<void(ErrorCode, TdxQuotesResult)>;

std::unexpected<std::string> task_failure(const std::string& why) { return std::unexpected("TDX任务失败: " + why); }

// Hands the blocking job's result to the waiting fetch; a job dropped before it ran (its pool stopped) reports that.
class Delivery {
public:
    explicit Delivery(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    Delivery(Delivery&& other) noexcept = default;
    Delivery& operator=(Delivery&&) = delete;
    ~Delivery() {
        if (channel_) send(task_failure("blocking task dropped before it ran"));
    }

    void send(TdxQuotesResult result) {
        // Capacity 1 and a single send: never blocks; nobody receives when the caller has stopped waiting.
        if (auto channel = std::move(channel_)) channel->try_send(ErrorCode{}, std::move(result));
    }

private:
    std::shared_ptr<Channel> channel_;
};

TdxQuotesResult run_blocking(const std::vector<ResolvedAsset>& targets, const TdxServer& server,
                             std::shared_ptr<TdxCancel> cancel) {
    try {
        return fetch_tdx_quotes_blocking(targets, server, std::move(cancel));
    } catch (const std::exception& e) {
        return task_failure(e.what());
    } catch (...) {
        return task_failure("unknown exception");
    }
}

std::string cancelled_text() { return ErrorCode(asio::error::operation_aborted).message(); }

// The cancels of the fetches running now.
struct LiveFetches {
    std::mutex mu;
    std::unordered_set<std::shared_ptr<TdxCancel>> cancels;
};

LiveFetches& live_fetches() {
    static auto* live = new LiveFetches;  // never destroyed: a job may end while the process exits
    return *live;
}

// Registers one fetch's cancel while it lives; the fetch is cancelled when the waiting side goes away without a
// result (its caller gave up, or its coroutine was destroyed).
class LiveFetch {
public:
    LiveFetch() : cancel_(std::make_shared<TdxCancel>()) {
        auto& live = live_fetches();
        std::lock_guard lk(live.mu);
        live.cancels.insert(cancel_);
    }
    ~LiveFetch() {
        cancel_->cancel();  // harmless once the job has ended
        auto& live = live_fetches();
        std::lock_guard lk(live.mu);
        live.cancels.erase(cancel_);
    }
    LiveFetch(const LiveFetch&) = delete;
    LiveFetch& operator=(const LiveFetch&) = delete;
    const std::shared_ptr<TdxCancel>& cancel() const { return cancel_; }

private:
    std::shared_ptr<TdxCancel> cancel_;
};

}  // namespace

void cancel_tdx_fetches() {
    auto& live = live_fetches();
    std::lock_guard lk(live.mu);
    for (const auto& cancel : live.cancels) cancel->cancel();
}

net::AsyncSemaphore& tdx_permits() {
    // Never destroyed: a blocking job may still hand its permit back while the process exits.
    static auto* permits = new net::AsyncSemaphore(1);
    return *permits;
}

TdxServer tdx_server_from_endpoints(const net::Endpoints& endpoints) { return TdxServer{endpoints.tdx, kTdxTimeout}; }

asio::awaitable<TdxQuotesResult> fetch_tdx_quotes(net::Runtime& runtime, std::vector<ResolvedAsset> targets,
                                                  const net::Endpoints& endpoints) {
    runtime.on_shutdown(&cancel_tdx_fetches);
    return fetch_tdx_quotes(runtime.blocking_executor(), std::move(targets), tdx_server_from_endpoints(endpoints),
                            tdx_permits());
}

asio::awaitable<TdxQuotesResult> fetch_tdx_quotes(asio::any_io_executor blocking, std::vector<ResolvedAsset> targets,
                                                  TdxServer server, net::AsyncSemaphore& permits) {
    std::expected<net::AsyncSemaphore::Permit, net::SemaphoreClosed> permit;
    try {
        permit = co_await permits.acquire();
    } catch (const boost::system::system_error& e) {
        co_return task_failure(e.code().message());  // cancelled while waiting: no permit, no connection
    }
    if (!permit) co_return std::unexpected(std::string("TDX并发限制器已关闭"));
    // The permit may arrive in the same turn as the caller's cancellation: give it back without connecting.
    const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
    if (cancel.cancelled() != asio::cancellation_type::none) co_return task_failure(cancelled_text());

    auto channel = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
    const LiveFetch live;
    asio::post(blocking, [permit = std::move(*permit), targets = std::move(targets), server = std::move(server),
                          cancel = live.cancel(), delivery = Delivery(channel)]() mutable {
        TdxQuotesResult result = run_blocking(targets, server, std::move(cancel));
        permit.release();
        delivery.send(std::move(result));
    });

    // Only this wait ends with the caller's cancellation; leaving it (`live` going out of scope) shuts the job's
    // socket down, and the job hands the permit back as it returns.
    try {
        auto [ec, result] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return task_failure(ec.message());
        co_return std::move(result);
    } catch (const boost::system::system_error& e) {
        co_return task_failure(e.code().message());
    }
}

}  // namespace tw::market::tdx
