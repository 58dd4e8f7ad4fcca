#include "market/tdx/tdx_connection.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

namespace tw::market::tdx {

namespace {

std::string os_error(int err) { return std::system_category().message(err); }

struct HostPort {
    std::string host;
    std::string port;
};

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
    if (colon == std::string::npos || server.find(':') != colon) return {server, default_port};
    return {server.substr(0, colon), server.substr(colon + 1)};
}

struct AddrInfoList {
    addrinfo* head = nullptr;
    ~AddrInfoList() {
        if (head) freeaddrinfo(head);
    }
};

// Closes a socket unless released.
struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

std::expected<void, std::string> wait_connected(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(os_error(ETIMEDOUT));
        pollfd p{fd, POLLOUT, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (rc == 0) return std::unexpected(os_error(ETIMEDOUT));
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return std::unexpected(os_error(errno));
        if (err != 0) return std::unexpected(os_error(err));
        return {};
    }
}

std::expected<void, std::string> set_io_timeouts(int fd, std::chrono::milliseconds timeout) {
    const auto ms = std::max<std::int64_t>(timeout.count(), 1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0) return std::unexpected(os_error(errno));
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0) return std::unexpected(os_error(errno));
    return {};
}

}  // namespace

TdxConnection::TdxConnection() : TdxConnection(kDefaultTdxServer) {}

TdxConnection::TdxConnection(std::string server, std::chrono::milliseconds timeout)
    : server_(std::move(server)), timeout_(timeout) {}

TdxConnection::~TdxConnection() { close_socket(); }

TdxConnection::TdxConnection(TdxConnection&& other) noexcept
    : server_(std::move(other.server_)),
      timeout_(other.timeout_),
      fd_(std::exchange(other.fd_, -1)),
      ready_(std::exchange(other.ready_, false)) {}

TdxConnection& TdxConnection::operator=(TdxConnection&& other) noexcept {
    if (this != &other) {
        close_socket();
        server_ = std::move(other.server_);
        timeout_ = other.timeout_;
        fd_ = std::exchange(other.fd_, -1);
        ready_ = std::exchange(other.ready_, false);
    }
    return *this;
}

void TdxConnection::close_socket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::expected<void, std::string> TdxConnection::open() {
    ready_ = false;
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

    FdGuard sock{::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol)};
    if (sock.fd < 0) return std::unexpected(os_error(errno));
    if (::connect(sock.fd, ai->ai_addr, ai->ai_addrlen) < 0) {
        if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(os_error(errno));
        if (auto ok = wait_connected(sock.fd, timeout_); !ok) return ok;
    }
    const int flags = ::fcntl(sock.fd, F_GETFL);
    if (flags < 0 || ::fcntl(sock.fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return std::unexpected(os_error(errno));
    if (auto ok = set_io_timeouts(sock.fd, timeout_); !ok) return ok;

    close_socket();
    fd_ = sock.release();
    for (const ByteView packet : setup_packets()) {
        if (auto ok = send_setup(packet); !ok) return ok;
    }
    ready_ = true;
    return {};
}

std::expected<void, std::string> TdxConnection::write_all(ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, std::string> TdxConnection::read_exact(std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::recv(fd_, out + done, n - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (got == 0) return std::unexpected(std::string("failed to fill whole buffer"));
        done += static_cast<std::size_t>(got);
    }
    return {};
}

std::expected<void, std::string> TdxConnection::send_setup(ByteView packet) {
    if (fd_ < 0) return std::unexpected(std::string("未连接"));
    if (auto ok = write_all(packet); !ok) return ok;
    std::array<std::uint8_t, kReplyHeaderSize> header{};
    if (auto ok = read_exact(header.data(), header.size()); !ok) return ok;
    const ReplyHeader h = parse_reply_header(header);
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
    std::size_t done = 0;
    while (done < body.size()) {
        const ssize_t got = ::recv(fd_, body.data() + done, body.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    body.resize(done);
    return unpack_body(body, h);
}

std::expected<std::vector<TdxQuote>, std::string> TdxConnection::fetch_quotes(std::span<const TdxCode> codes) {
    std::vector<TdxQuote> quotes;
    for (std::size_t start = 0; start < codes.size(); start += kMaxCodesPerRequest) {
        const auto batch = codes.subspan(start, std::min(kMaxCodesPerRequest, codes.size() - start));
        auto body = exchange(build_quotes_request(batch));
        if (!body) return std::unexpected(body.error());
        auto decoded = decode_quotes_body(*body);
        if (!decoded) return std::unexpected(decoded.error());
        quotes.insert(quotes.end(), std::make_move_iterator(decoded->begin()),
                      std::make_move_iterator(decoded->end()));
    }
    return quotes;
}

}  // namespace tw::market::tdx
