/*
 * Runs blocking requests over a non-blocking socket: each send or recv is tried first, and when it
 * would block, wait_ready() polls for what is left of a single deadline set by open(). open() must
 * succeed before exchange() accepts a request, because it connects and runs the setup packets;
 * fetch_quotes() then sends its batches through exchange() one after another. A TdxCancel shared
 * with another thread interrupts the socket work by shutting the attached socket down and making
 * an eventfd readable, which wakes the poll.
 */
#include "market/tdx/tdx_connection.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace tw::market::tdx {

namespace {

std::string os_error(int err) { return std::system_category().message(err); }

struct HostPort {
    std::string host;
    std::string port;
};

// "[::1]:7000" gives host "::1" and port "7000"; "[::1]" gets the default port.
HostPort split_server(const std::string& server) {
    const std::string default_port = std::to_string(kDefaultTdxPort);
    if (!server.empty() && server.front() == '[') {
        const auto close = server.find(']');
        if (close != std::string::npos) {
            std::string host = server.substr(1, close - 1);
            if (close + 1 < server.size() && server[close + 1] == ':') return {host, server.substr(close + 2)};
            return {host, default_port};
        }
    }
    const auto colon = server.rfind(':');
    // More than one colon without brackets is a bare IPv6 literal: in "::1" the last colon is at 1
    // and the first at 0, so the whole text is the host.
    if (colon == std::string::npos || server.find(':') != colon) return {server, default_port};
    return {server.substr(0, colon), server.substr(colon + 1)};
}

// Frees the list on every way out of open(), which reads the chosen address from it until connect.
struct AddrInfoList {
    addrinfo* head = nullptr;
    ~AddrInfoList() {
        if (head) freeaddrinfo(head);
    }
};

}  // namespace

// If no eventfd can be made, the descriptor is -1, which poll ignores; a cancel then acts through
// the socket shutdown alone.
TdxCancel::TdxCancel() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TdxCancel::~TdxCancel() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void TdxCancel::cancel() {
    std::lock_guard lk(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    // Shuts down but does not close: the descriptor still belongs to the connection.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (wake_fd_ >= 0) {
        const std::uint64_t one = 1;
        // The counter is never read back, so the eventfd stays readable and every later wait ends
        // at once.
        [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
    }
}

bool TdxCancel::cancelled() const {
    std::lock_guard lk(mu_);
    return cancelled_;
}

// Test and store share one lock: a cancel either came earlier and is seen here, or comes later and
// finds the descriptor to shut down.
bool TdxCancel::attach(int fd) {
    std::lock_guard lk(mu_);
    if (cancelled_) return false;
    fd_ = fd;
    return true;
}

// Under the lock, so cancel() never shuts down a descriptor number that has been closed and reused.
void TdxCancel::detach(int fd) {
    std::lock_guard lk(mu_);
    if (fd_ == fd) fd_ = -1;
}

TdxConnection::TdxConnection() : TdxConnection(kDefaultTdxServer) {}

TdxConnection::TdxConnection(std::string server, std::chrono::milliseconds timeout, std::shared_ptr<TdxCancel> cancel)
    : server_(std::move(server)), timeout_(timeout), cancel_(std::move(cancel)) {}

TdxConnection::~TdxConnection() { close_socket(); }

// The source gives up its descriptor, so its destructor closes nothing. The number itself does not
// change, so the TdxCancel needs no new attach.
TdxConnection::TdxConnection(TdxConnection&& other) noexcept
    : server_(std::move(other.server_)),
      timeout_(other.timeout_),
      cancel_(std::move(other.cancel_)),
      deadline_(other.deadline_),
      fd_(std::exchange(other.fd_, -1)),
      ready_(std::exchange(other.ready_, false)) {}

TdxConnection& TdxConnection::operator=(TdxConnection&& other) noexcept {
    if (this != &other) {
        // Must come before cancel_ is replaced, since the old socket is detached from the old
        // TdxCancel.
        close_socket();
        server_ = std::move(other.server_);
        timeout_ = other.timeout_;
        cancel_ = std::move(other.cancel_);
        deadline_ = other.deadline_;
        fd_ = std::exchange(other.fd_, -1);
        ready_ = std::exchange(other.ready_, false);
    }
    return *this;
}

void TdxConnection::close_socket() {
    if (fd_ >= 0) {
        if (cancel_) cancel_->detach(fd_);
        ::close(fd_);
    }
    fd_ = -1;
}

std::expected<void, std::string> TdxConnection::wait_ready(short events, int timeout_errno) {
    for (;;) {
        if (cancel_ && cancel_->cancelled()) return std::unexpected(os_error(ECANCELED));
        const auto left = deadline_ - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return std::unexpected(os_error(timeout_errno));
        // Rounded up: with 0.4 ms left, rounding down would give a zero timeout and a busy loop
        // until the deadline.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        // poll ignores a negative descriptor, so without a TdxCancel only the socket is watched.
        pollfd fds[2] = {{fd_, events, 0}, {cancel_ ? cancel_->wake_fd() : -1, POLLIN, 0}};
        const int rc = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(ms, 1 << 30)));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (rc == 0) continue;  // the deadline check above ends it
        // The poll may have been ended by the eventfd and not by the socket.
        if (cancel_ && cancel_->cancelled()) return std::unexpected(os_error(ECANCELED));
        return {};  // ready, or an error or hang-up the next call reports
    }
}

std::expected<void, std::string> TdxConnection::open() {
    ready_ = false;
    // Set only here; every later request draws on the same budget, so a long-lived connection runs
    // out of time until open() is called again.
    deadline_ = std::chrono::steady_clock::now() + timeout_;
    const HostPort hp = split_server(server_);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddrInfoList list;
    if (const int rc = ::getaddrinfo(hp.host.c_str(), hp.port.c_str(), &hints, &list.head); rc != 0) {
        return std::unexpected(std::string(rc == EAI_SYSTEM ? os_error(errno) : ::gai_strerror(rc)));
    }
    if (list.head == nullptr) return std::unexpected("无法解析: " + server_);
    const addrinfo* ai = list.head;

    // The socket stays non-blocking: every wait is a poll on what is left of the one deadline.
    close_socket();
    fd_ = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd_ < 0) return std::unexpected(os_error(errno));
    if (cancel_ && !cancel_->attach(fd_)) {
        close_socket();
        return std::unexpected(os_error(ECANCELED));
    }
    const auto fail = [this](std::string why) {
        close_socket();
        return std::unexpected(std::move(why));
    };
    if (::connect(fd_, ai->ai_addr, ai->ai_addrlen) < 0) {
        // An interrupted connect goes on in the background just like one in progress, so both wait
        // for the outcome instead of calling connect again.
        if (errno != EINPROGRESS && errno != EINTR) return fail(os_error(errno));
        if (auto ok = wait_ready(POLLOUT, ETIMEDOUT); !ok) return fail(ok.error());
        int err = 0;
        socklen_t len = sizeof err;
        // Becoming writable only says that the attempt is over; SO_ERROR says whether it
        // succeeded.
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return fail(os_error(errno));
        if (err != 0) return fail(os_error(err));
    }
    for (const ByteView packet : setup_packets()) {
        // A failed setup leaves ready_ false, so exchange() refuses requests until a later open()
        // succeeds.
        if (auto ok = send_setup(packet); !ok) return ok;
    }
    ready_ = true;
    return {};
}

std::expected<void, std::string> TdxConnection::write_all(ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
        // peer into an error instead of a SIGPIPE that could end the process.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (auto ok = wait_ready(POLLOUT, EAGAIN); !ok) return ok;
                continue;
            }
            return std::unexpected(os_error(errno));
        }
        if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Fills all n bytes or fails; an end of stream before that is an error. With n of 0 it succeeds
// without touching the socket, which send_setup() relies on for a reply without a body.
std::expected<void, std::string> TdxConnection::read_exact(std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::recv(fd_, out + done, n - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (auto ok = wait_ready(POLLIN, EAGAIN); !ok) return ok;
                continue;
            }
            return std::unexpected(os_error(errno));
        }
        if (got == 0) return std::unexpected(std::string("failed to fill whole buffer"));
        done += static_cast<std::size_t>(got);
    }
    return {};
}

std::expected<void, std::string> TdxConnection::send_setup(ByteView packet) {
    // Tests the descriptor and not ready_, because open() calls this before the connection is
    // ready.
    if (fd_ < 0) return std::unexpected(std::string("未连接"));
    if (auto ok = write_all(packet); !ok) return ok;
    std::array<std::uint8_t, kReplyHeaderSize> header{};
    if (auto ok = read_exact(header.data(), header.size()); !ok) return ok;
    const ReplyHeader h = parse_reply_header(header);
    // The body has to be read even though it is unused, or its bytes would be taken for the next
    // reply's header.
    Bytes discard(h.packed);
    return read_exact(discard.data(), discard.size());
}

std::expected<Bytes, std::string> TdxConnection::exchange(ByteView request) {
    if (!ready_) return std::unexpected(std::string("请先 connect()"));
    if (fd_ < 0) return std::unexpected(std::string("未连接"));
    if (auto ok = write_all(request); !ok) return std::unexpected(ok.error());
    std::array<std::uint8_t, kReplyHeaderSize> header{};
    if (auto ok = read_exact(header.data(), header.size()); !ok) return std::unexpected(ok.error());
    const ReplyHeader h = parse_reply_header(header);
    if (h.packed == 0) return std::unexpected(std::string("无效大小: 0"));

    // A body cut short by the end of the stream is used as far as it came.
    Bytes body(h.packed);
    // Not read_exact(), which would turn an early end of stream into an error.
    std::size_t done = 0;
    while (done < body.size()) {
        const ssize_t got = ::recv(fd_, body.data() + done, body.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (auto ok = wait_ready(POLLIN, EAGAIN); !ok) return std::unexpected(ok.error());
                continue;
            }
            return std::unexpected(os_error(errno));
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    // If the header announces 500 bytes and the stream ends after 300, unpack_body() gets those
    // 300.
    body.resize(done);
    return unpack_body(body, h);
}

// Any failing batch fails the whole call and drops the quotes already collected. With no codes
// nothing is sent and the result is empty, even on a connection that is not ready.
std::expected<std::vector<TdxQuote>, std::string> TdxConnection::fetch_quotes(std::span<const TdxCode> codes) {
    std::vector<TdxQuote> quotes;
    for (std::size_t start = 0; start < codes.size(); start += kMaxCodesPerRequest) {
        // The last batch takes the remainder: one code more than the limit makes two requests, the
        // second with a single code.
        const auto batch = codes.subspan(start, std::min(kMaxCodesPerRequest, codes.size() - start));
        auto body = exchange(build_quotes_request(batch));
        if (!body) return std::unexpected(body.error());
        auto decoded = decode_quotes_body(*body);
        if (!decoded) return std::unexpected(decoded.error());
        quotes.insert(quotes.end(), std::make_move_iterator(decoded->begin()), std::make_move_iterator(decoded->end()));
    }
    return quotes;
}

}  // namespace tw::market::tdx
