#pragma once
// A small blocking client for the TDX quote protocol over TCP. One thread uses a connection at a time; it is meant
// to run on the blocking pool. Errors are display texts.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "market/tdx/tdx_protocol.hpp"

namespace tw::market::tdx {

inline constexpr std::uint16_t kDefaultTdxPort = 7709;
inline constexpr const char* kDefaultTdxServer = "119.147.212.81:7709";
inline constexpr std::chrono::milliseconds kTdxTimeout{15000};

// Ends a connection's work from another thread: cancel() shuts its socket down and wakes every wait, so the
// blocking call returns within milliseconds. Once cancelled, it stays so.
class TdxCancel {
public:
    TdxCancel();
    ~TdxCancel();
    TdxCancel(const TdxCancel&) = delete;
    TdxCancel& operator=(const TdxCancel&) = delete;

    void cancel();
    bool cancelled() const;

private:
    friend class TdxConnection;
    bool attach(int fd);  // false when already cancelled
    void detach(int fd);
    int wake_fd() const { return wake_fd_; }

    mutable std::mutex mu_;
    bool cancelled_ = false;
    int fd_ = -1;
    int wake_fd_ = -1;  // an eventfd, readable once cancelled
};

class TdxConnection {
public:
    // The default server, 15 s timeouts, no socket, not ready. No I/O.
    TdxConnection();
    // `server` is "host:port" ("[v6]:port" for an IPv6 literal); without a port, 7709. `timeout` bounds the whole
    // of the connection's work from open() on: connect, setup, every request and reply.
    explicit TdxConnection(std::string server, std::chrono::milliseconds timeout = kTdxTimeout,
                           std::shared_ptr<TdxCancel> cancel = nullptr);
    ~TdxConnection();
    TdxConnection(TdxConnection&& other) noexcept;
    TdxConnection& operator=(TdxConnection&& other) noexcept;
    TdxConnection(const TdxConnection&) = delete;
    TdxConnection& operator=(const TdxConnection&) = delete;

    // Resolves, connects and exchanges the three setup packets. Calling it again replaces the socket.
    std::expected<void, std::string> open();
    // Writes one setup packet and reads and discards its reply.
    std::expected<void, std::string> send_setup(ByteView packet);
    // Writes a request and returns its reply body, inflated when the header says so.
    std::expected<Bytes, std::string> exchange(ByteView request);
    // The current quotes of the codes, in reply order; batches above kMaxCodesPerRequest go as several requests.
    std::expected<std::vector<TdxQuote>, std::string> fetch_quotes(std::span<const TdxCode> codes);

    const std::string& server() const { return server_; }
    std::chrono::milliseconds timeout() const { return timeout_; }
    bool ready() const { return ready_; }

private:
    std::expected<void, std::string> write_all(ByteView bytes);
    std::expected<void, std::string> read_exact(std::uint8_t* out, std::size_t n);
    // Waits until the socket is ready for `events` or the deadline passes (EAGAIN's text, as a socket timeout).
    std::expected<void, std::string> wait_ready(short events, int timeout_errno);
    void close_socket();

    std::string server_;
    std::chrono::milliseconds timeout_;
    std::shared_ptr<TdxCancel> cancel_;
    std::chrono::steady_clock::time_point deadline_{};
    int fd_ = -1;
    bool ready_ = false;
};

}  // namespace tw::market::tdx
