#pragma once
// The libcurl multi engine behind HttpClient: one thread drives every transfer, and a Transfer holds what that
// thread and the coroutine awaiting it share. Only net/'s own sources include this header.
#include <curl/curl.h>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "net/http_client.hpp"
#include "net/pending_handler.hpp"

namespace tw::net::detail {

enum class Want { Headers, Chunk, End };

struct Transfer {
    // Set before submission, then read by the engine thread only.
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    std::string url;
    std::string request_body;
    char errbuf[CURL_ERROR_SIZE] = {};
    bool follow = true;
    std::optional<std::size_t> max_body;
    // Engine-thread parse state of the current header block.
    int block_status = 0;
    Headers block_headers;

    std::mutex mu;  // guards everything below
    bool headers_done = false;
    int status = 0;
    Headers headers;
    std::deque<std::string> chunks;
    std::size_t received = 0;
    bool too_large = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    std::string error_text;
    bool abandoned = false;
    Want want = Want::Headers;
    PendingHandler waiter;

    ~Transfer() {
        release_easy();
        if (header_list) curl_slist_free_all(header_list);
    }

    // Easy handles are cleaned up on the engine thread once they have left the multi handle.
    void release_easy() {
        if (easy) curl_easy_cleanup(easy);
        easy = nullptr;
    }

    bool ready(Want w) const {
        switch (w) {
            case Want::Headers:
                return headers_done || finished;
            case Want::Chunk:
                return !chunks.empty() || finished;
            case Want::End:
                return finished;
        }
        return true;
    }

    // Called with mu held; hands back the waiter when its condition now holds.
    PendingHandler take_ready_waiter() {
        if (waiter && ready(want)) return std::move(waiter);
        return {};
    }

    void promote_block() {
        headers_done = true;
        status = block_status;
        headers = block_headers;
    }
};

class Engine {
public:
    explicit Engine(HttpClientOptions opts);
    ~Engine();

    bool ok() const { return multi_ != nullptr; }
    void submit(std::shared_ptr<Transfer> t);
    // Ends the transfer's wait with operation_aborted and removes it from the multi handle.
    void abandon(const std::shared_ptr<Transfer>& t);
    std::size_t count() const { return count_.load(); }

    const HttpClientOptions options;

private:
    static void fail(Transfer& t, CURLcode code, const char* text);
    void finish(CURL* easy, CURLcode code);
    void run();

    CURLM* multi_ = nullptr;
    std::thread thread_;
    std::mutex mu_;
    bool stop_ = false;
    std::vector<std::shared_ptr<Transfer>> adds_;
    std::vector<std::shared_ptr<Transfer>> removes_;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // engine thread only
    std::atomic<std::size_t> count_{0};
};

// curl's header and body callbacks; `user` is the Transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user);
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user);

// Suspends until the transfer satisfies `want` or the awaiting coroutine is cancelled (then the transfer is
// abandoned and operation_aborted is the result).
asio::awaitable<std::tuple<ErrorCode>> wait_for(const std::shared_ptr<Engine>& engine, std::shared_ptr<Transfer> t,
                                                Want want);
bool ready_now(Transfer& t, Want want);

// libcurl's global set-up, once per process.
void init_curl_once();

// The errors of a transfer, worded for its URL.
std::string request_error_prefix(const std::string& url);
HttpError too_large_error(std::size_t max_bytes, const std::string& url);
HttpError transport_error(const Transfer& t, bool body_phase);
HttpError cancelled_error(const std::string& url);

}  // namespace tw::net::detail
