/*
 * Runs HTTP transfers on one libcurl thread and resumes the coroutines that wait for them. submit
 * and abandon only queue work under mu_ and wake the thread; run takes the queues, drives curl and
 * retires finished transfers through finish. During that, on_header and on_body fill the Transfer
 * under its own mutex and take out a waiter whose condition now holds. Handlers are completed
 * after the mutex is released, because a resumed coroutine may lock the same Transfer again. The
 * engine's mutex and a Transfer's mutex are never held together here.
 */
#include "net/transfer_engine.hpp"

#include <pthread.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>
#include <climits>

#include "util/text.hpp"

namespace tw::net::detail {

namespace {

using util::iequals;

// A header value without its leading blanks and its trailing blanks and line end.
std::string_view trim(std::string_view s) { return util::trim_bytes(s, " \t", " \t\r\n"); }

using util::ascii_safe;

// Shared by the whole process, because curl's global set-up belongs to the process and not to one
// engine.
std::once_flag g_curl_init;

constexpr auto kAwaitTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

// The thread starts in the body, once every member exists, because run uses members declared after
// thread_. If curl gives no multi handle there is no thread and ok() is false, so ok() must hold
// before submit: nothing else would drive the transfer.
Engine::Engine(HttpClientOptions opts) : options(std::move(opts)) {
    multi_ = curl_multi_init();
    if (multi_ != nullptr)
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "tw-http");
            run();
        });
}

// Stops and joins the thread first, after which active_ can be touched from here. Running and
// still queued transfers then end with an error, so their waiters are not left suspended.
Engine::~Engine() {
    {
        std::lock_guard lk(mu_);
        stop_ = true;
    }
    if (multi_ != nullptr) {
        curl_multi_wakeup(multi_);
        if (thread_.joinable()) thread_.join();
        for (auto& [easy, t] : active_) {
            // An easy handle must leave the multi handle before it is cleaned up, and the multi
            // handle goes last.
            curl_multi_remove_handle(multi_, easy);
            t->release_easy();
            fail(*t, CURLE_ABORTED_BY_CALLBACK, "the HTTP engine stopped");
        }
        active_.clear();
        for (auto& t : adds_) fail(*t, CURLE_ABORTED_BY_CALLBACK, "the HTTP engine stopped");
        curl_multi_cleanup(multi_);
    }
}

void Engine::submit(std::shared_ptr<Transfer> t) {
    {
        std::lock_guard lk(mu_);
        // Counted before the thread can see the transfer; otherwise it could be counted out first
        // and the unsigned count would wrap below zero.
        ++count_;
        adds_.push_back(std::move(t));
    }
    // A wakeup sent while the thread is not yet polling makes its next poll return at once, so
    // work queued just before the sleep is not left waiting.
    curl_multi_wakeup(multi_);
}

// The waiter resumes right away, while the curl handle is left to the engine thread. The flag is
// set before the transfer is queued for removal, and a second call returns early, so a transfer is
// queued for removal once.
void Engine::abandon(const std::shared_ptr<Transfer>& t) {
    PendingHandler h;
    {
        std::lock_guard lk(t->mu);
        if (t->abandoned) return;
        t->abandoned = true;
        h = std::move(t->waiter);
    }
    h.complete(asio::error::operation_aborted);
    {
        std::lock_guard lk(mu_);
        removes_.push_back(t);
    }
    curl_multi_wakeup(multi_);
}

// Keeps the outcome of a transfer that already finished and otherwise records the given one. The
// waiter gets operation_aborted either way; the cause is in result and error_text.
void Engine::fail(Transfer& t, CURLcode code, const char* text) {
    PendingHandler h;
    {
        std::lock_guard lk(t.mu);
        if (!t.finished) {
            t.finished = true;
            t.result = code;
            t.error_text = text;
        }
        h = std::move(t.waiter);
    }
    h.complete(asio::error::operation_aborted);
}

void Engine::finish(CURL* easy, CURLcode code) {
    auto it = active_.find(easy);
    if (it == active_.end()) return;
    // This copy keeps the Transfer alive after its entry in active_ is erased.
    auto t = it->second;
    curl_multi_remove_handle(multi_, easy);
    active_.erase(it);
    // Counted out before the waiter resumes, so the resumed code does not find its own transfer
    // still counted.
    --count_;
    PendingHandler h;
    // Releases the easy handle when the function is left, after the waiter has been completed.
    struct Cleanup {
        Transfer& t;
        ~Cleanup() { t.release_easy(); }
    } cleanup{*t};
    {
        std::lock_guard lk(t->mu);
        t->finished = true;
        t->result = code;
        if (code != CURLE_OK) {
            // curl's message for this transfer is preferred; the generic text of the code stands
            // in when the buffer is empty.
            t->error_text = t->errbuf[0] != '\0' ? std::string(t->errbuf) : std::string(curl_easy_strerror(code));
            while (!t->error_text.empty() && (t->error_text.back() == '\n' || t->error_text.back() == ' '))
                t->error_text.pop_back();
        } else if (!t->headers_done && t->block_status != 0) {
            // on_header holds back a redirect that curl is expected to follow. If the transfer
            // ends well with no later block and no body, that held block is the reply.
            t->promote_block();
        }
        // With finished set, ready holds for each kind of wait, so a stored waiter is taken here.
        h = t->take_ready_waiter();
    }
    h.complete({});
}

void Engine::run() {
    while (true) {
        std::vector<std::shared_ptr<Transfer>> adds, removes;
        {
            std::lock_guard lk(mu_);
            if (stop_) return;
            // Swapping keeps the lock short and lets other threads queue more while curl works.
            // Additions are handled before removals, so a transfer submitted and abandoned in the
            // same round is dropped by its flag; its removal then finds no active entry and does
            // not count it out twice.
            adds.swap(adds_);
            removes.swap(removes_);
        }
        for (auto& t : adds) {
            bool abandoned;
            {
                std::lock_guard lk(t->mu);
                abandoned = t->abandoned;
            }
            if (abandoned) {
                t->release_easy();
                --count_;
                continue;
            }
            if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
                --count_;
                fail(*t, CURLE_FAILED_INIT, "the HTTP engine could not take the request");
                continue;
            }
            active_.emplace(t->easy, t);
        }
        for (auto& t : removes) {
            // A transfer that finished in the meantime is no longer in active_ and was already
            // counted out by finish.
            auto it = active_.find(t->easy);
            if (it == active_.end()) continue;
            // Counted out before its connection closes, so a peer that sees the close never finds it counted.
            --count_;
            curl_multi_remove_handle(multi_, t->easy);  // an unfinished transfer's connection is closed
            t->release_easy();
            active_.erase(it);
        }
        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            // Both values are read from msg before finish removes the handle, as the message does
            // not outlive that removal.
            if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
        }
        // With no transfer the thread sleeps until submit, abandon or shutdown wakes it; curl's own timers
        // shorten the wait while transfers run.
        curl_multi_poll(multi_, nullptr, 0, active_.empty() ? INT_MAX : 1000, nullptr);
    }
}

// Gets one header line at a time. A status line starts a new block, so fields of an interim reply
// or a followed redirect do not mix with the final ones. For "HTTP/2 204" the space is at 6, the
// length 10 meets the minimum of 6 + 4, and the digits give 204; an unreadable status stays 0.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        t->block_headers.clear();
        t->block_status = 0;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos && line.size() >= sp + 4) {
            int code = 0;
            auto digits = line.substr(sp + 1, 3);
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
            if (ec == std::errc() && p == digits.data() + 3) t->block_status = code;
        }
        return len;
    }
    if (line.empty()) {
        const int s = t->block_status;
        bool has_location = false;
        for (const auto& [k, v] : t->block_headers)
            if (iequals(k, "location")) has_location = true;
        // With follow on, a 302 with a Location is held back, while a 302 without one and a 304
        // are handed to the waiter. Blocks under 200 are interim and also wait.
        const bool followed = t->follow && s >= 300 && s < 400 && s != 304 && has_location;
        if (s >= 200 && !followed) {
            PendingHandler h;
            {
                std::lock_guard lk(t->mu);
                // Taking fewer bytes than offered makes curl end the transfer.
                if (t->abandoned) return 0;
                t->promote_block();
                h = t->take_ready_waiter();
            }
            h.complete({});
        }
        return len;
    }
    auto colon = line.find(':');
    // Lines that begin with a blank or a colon, or have no colon, are skipped.
    if (colon != std::string_view::npos && colon > 0 && line.front() != ' ' && line.front() != '\t')
        t->block_headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    PendingHandler h;
    {
        std::lock_guard lk(t->mu);
        if (t->abandoned) return 0;
        if (!t->headers_done) t->promote_block();
        // Tested before the chunk is stored: with a cap of 10 and 8 bytes received, 2 more pass,
        // but 3 more stop the transfer and none of those 3 are kept.
        if (t->max_body && t->received + len > *t->max_body) {
            t->too_large = true;  // the waiter learns of it when the transfer finishes
            return 0;
        }
        t->received += len;
        if (len > 0) t->chunks.emplace_back(data, len);
        h = t->take_ready_waiter();
    }
    h.complete({});
    return len;
}

asio::awaitable<std::tuple<ErrorCode>> wait_for(const std::shared_ptr<Engine>& engine, std::shared_ptr<Transfer> t,
                                                Want want) {
    // A weak pointer, so a pending wait does not keep the engine alive.
    std::weak_ptr<Engine> weak = engine;
    return asio::async_initiate<decltype(asio::as_tuple(asio::use_awaitable)) const, void(ErrorCode)>(
        [t = std::move(t), want, weak = std::move(weak)](auto handler) {
            // Read before the handler is moved into the waiter below.
            auto slot = asio::get_associated_cancellation_slot(handler);
            std::unique_lock lk(t->mu);
            // The lock is held from this check until the waiter is stored, so the engine cannot
            // satisfy the wait unnoticed in between. Data that is already there wins over an
            // abandoned transfer.
            if (t->ready(want) || t->abandoned) {
                const bool aborted = !t->ready(want);
                lk.unlock();
                PendingHandler(std::move(handler))
                    .complete(aborted ? ErrorCode(asio::error::operation_aborted) : ErrorCode{});
                return;
            }
            t->want = want;
            // There is room for one waiter, so a transfer is awaited by one coroutine at a time.
            t->waiter = PendingHandler(std::move(handler));
            lk.unlock();
            if (slot.is_connected()) {
                slot.assign([t, weak](asio::cancellation_type type) {
                    if (type == asio::cancellation_type::none) return;
                    if (auto e = weak.lock()) e->abandon(t);
                });
            }
        },
        kAwaitTuple);
}

bool ready_now(Transfer& t, Want want) {
    std::lock_guard lk(t.mu);
    return t.ready(want);
}

std::string request_error_prefix(const std::string& url) {
    return "error sending request for url (" + ascii_safe(url) + ")";
}

HttpError too_large_error(std::size_t max_bytes, const std::string& url) {
    return HttpError{HttpErrorKind::BodyTooLarge,
                     "response body exceeds " + std::to_string(max_bytes) + " bytes for url (" + ascii_safe(url) + ")",
                     0};
}

// Takes no lock, so it expects a transfer whose outcome is already recorded. body_phase tells
// whether the failure is worded as one of reading the body or of sending the request.
HttpError transport_error(const Transfer& t, bool body_phase) {
    HttpError e;
    const std::string detail = ascii_safe(t.error_text);
    // Comes first because curl reports a refused chunk only as a write error, which would hide the
    // cap. too_large is set only when max_body has a value, so the 0 is a mere fallback.
    if (t.too_large) return too_large_error(t.max_body.value_or(0), t.url);
    if (t.result == CURLE_OPERATION_TIMEDOUT) {
        e.kind = HttpErrorKind::Timeout;
        e.message = (body_phase ? "error reading a body from connection: " : request_error_prefix(t.url) + ": ") +
                    "operation timed out (" + detail + ")";
        return e;
    }
    if (body_phase) {
        e.kind = HttpErrorKind::Body;
        e.message = "error reading a body from connection: " + detail;
    } else {
        e.kind = HttpErrorKind::Request;
        e.message = request_error_prefix(t.url) + ": " + detail;
    }
    return e;
}

HttpError cancelled_error(const std::string& url) {
    return HttpError{HttpErrorKind::Cancelled, "request cancelled for url (" + ascii_safe(url) + ")", 0};
}

void init_curl_once() {
    std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace tw::net::detail
