/*
 * Encodes quote records into the binary wire format and serves them over loopback TCP. One thread
 * accepts connections and starts a handler thread for each; a handler first matches the setup
 * packets in order, then loops over quote requests until the socket fails, a reply asks for a
 * close or the server stops. The settings, logs and open descriptors are shared between the test
 * and these threads under mu_, while encoding, socket writes and the responder run without it.
 * Stopping wakes blocked handlers by shutting their sockets down and joins the acceptor before the
 * handlers.
 */
#include "fakes/fake_tdx_server.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

namespace tw::fakes {

namespace {

// Low byte first: 0x1234 is written as 34 12.
void put_u16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void append(Bytes& out, ByteView more) { out.insert(out.end(), more.begin(), more.end()); }

// No bounds check: the caller must have read at least at + 2 bytes.
std::uint16_t get_u16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

std::uint32_t get_u32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// recv may return part of the data, so this loops until n bytes are in. It returns false on an
// error or when the peer closes, also halfway through; n = 0 succeeds without touching the socket.
bool read_exact(int fd, std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::recv(fd, out + done, n - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool write_all(int fd, ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed connection return an error; otherwise SIGPIPE
        // would end the test process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string hex(ByteView bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

// The first byte holds six magnitude bits, the sign in 0x40 and a continuation flag in 0x80; later
// bytes hold seven bits each, lowest bits first. For -100 the low six bits are 0x24, the sign
// makes 0x64, the remaining 1 sets the flag, and the result is e4 01.
Bytes encode_tdx_varint(std::int64_t value) {
    const bool negative = value < 0;
    // Negating as unsigned keeps the smallest int64 defined; its magnitude, 2^63, does not fit in
    // the signed type.
    std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    Bytes out;
    std::uint8_t first = static_cast<std::uint8_t>((mag & 0x3f) | (negative ? 0x40 : 0));
    mag >>= 6;
    if (mag != 0) first |= 0x80;
    out.push_back(first);
    while (mag != 0) {
        std::uint8_t b = static_cast<std::uint8_t>(mag & 0x7f);
        mag >>= 7;
        if (mag != 0) b |= 0x80;
        out.push_back(b);
    }
    return out;
}

Bytes encode_tdx_record(const FakeTdxRecord& r) {
    Bytes out;
    out.push_back(r.market);
    // The code field is six bytes wide whatever the string: "AB" gets four zero bytes, and
    // characters after the sixth are dropped.
    for (std::size_t i = 0; i < 6; ++i) out.push_back(i < r.code.size() ? static_cast<std::uint8_t>(r.code[i]) : 0);
    put_u16(out, r.reserved);
    // Varints differ in length, so later fields have no fixed offset and the order of these calls
    // is the format itself.
    const auto v = [&](std::int64_t x) { append(out, encode_tdx_varint(x)); };
    v(r.price);
    v(r.prev_close_offset);
    v(r.open_offset);
    v(r.high_offset);
    v(r.low_offset);
    for (auto x : r.reserved_a) v(x);
    v(r.volume);
    v(r.current_volume);
    // The amount travels as the raw bits of the float, low byte first: 1.0f is 0x3f800000 and goes
    // out as 00 00 80 3f.
    const auto bits = std::bit_cast<std::uint32_t>(r.amount);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((bits >> (8 * i)) & 0xff));
    for (auto x : r.reserved_b) v(x);
    for (const auto& level : r.levels) {
        for (auto x : level) v(x);
    }
    put_u16(out, r.tail_u16);
    for (auto x : r.tail_varints) v(x);
    append(out, r.tail_bytes);
    return out;
}

Bytes encode_tdx_quotes_body(std::span<const FakeTdxRecord> records, std::optional<std::uint16_t> count) {
    Bytes out{0xb1, 0xcb};
    // The override changes just the announced number, so a body can claim more or fewer records
    // than follow.
    put_u16(out, count.value_or(static_cast<std::uint16_t>(records.size())));
    for (const auto& r : records) append(out, encode_tdx_record(r));
    return out;
}

Bytes zlib_compress(ByteView data) {
    // compressBound gives the worst-case size to allocate; compress2 then overwrites size with the
    // length really used, and the buffer is trimmed to it.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(size);
    return out;
}

// Both sizes are written as given and not checked against the body, which lets a test send a
// header that disagrees with its data.
Bytes tdx_reply_packet(ByteView body, std::uint16_t packed, std::uint16_t unpacked) {
    Bytes out{0xb1, 0xcb, 0x74, 0x00, 0x0c, 0x01, 0x20, 0x63, 0x00, 0x3e, 0x05, 0x00};
    put_u16(out, packed);
    put_u16(out, unpacked);
    append(out, body);
    return out;
}

FakeTdxServer::FakeTdxServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("fake tdx: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which is read back below for address().
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(listen_fd_, 64) < 0) {
        ::close(listen_fd_);
        throw std::runtime_error("fake tdx: bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, since accept_loop uses the listening socket at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeTdxServer::~FakeTdxServer() { stop(); }

// The first call does the work and later ones return at once, so the destructor may follow an
// explicit stop.
void FakeTdxServer::stop() {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        stopping_ = true;
        // Shutdown wakes a handler blocked in recv or send but leaves the descriptor open; the
        // handler's own finish step closes it.
        for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_fd_);
    // With the acceptor joined, no handler can be added any more. The threads are moved out and
    // joined without the lock, because each needs mu_ to finish and would deadlock against a join
    // that held it.
    std::vector<std::thread> handlers;
    {
        std::lock_guard lock(mu_);
        handlers.swap(handlers_);
    }
    for (auto& t : handlers) t.join();
}

std::string FakeTdxServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

void FakeTdxServer::set_records(std::vector<FakeTdxRecord> records) {
    std::lock_guard lock(mu_);
    records_ = std::move(records);
}

void FakeTdxServer::set_compress(bool compress) {
    std::lock_guard lock(mu_);
    compress_ = compress;
}

// Each request copies the current responder, so a change applies from the next request on. An
// empty function brings back the default reply.
void FakeTdxServer::set_responder(FakeTdxResponder responder) {
    std::lock_guard lock(mu_);
    responder_ = std::move(responder);
}

void FakeTdxServer::set_setup_stall(std::size_t index, std::chrono::milliseconds stall) {
    std::lock_guard lock(mu_);
    setup_stall_ = std::pair{index, stall};
}

void FakeTdxServer::set_setup_close(std::size_t index) {
    std::lock_guard lock(mu_);
    setup_close_ = index;
}

std::vector<FakeTdxRequest> FakeTdxServer::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

std::vector<FakeTdxConnectionSpan> FakeTdxServer::connections() const {
    std::lock_guard lock(mu_);
    return spans_;
}

std::vector<std::string> FakeTdxServer::problems() const {
    std::lock_guard lock(mu_);
    return problems_;
}

// Counts closed connections since the server started, not since this call; the finish step of a
// handler wakes the wait.
bool FakeTdxServer::wait_closed(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
        return std::count_if(spans_.begin(), spans_.end(), [](const auto& s) { return s.closed.has_value(); }) >=
               static_cast<std::ptrdiff_t>(n);
    });
}

void FakeTdxServer::problem(std::string text) {
    std::lock_guard lock(mu_);
    problems_.push_back(std::move(text));
}

// Waits in slices of at most 20 ms so that a stop is noticed soon: 50 ms becomes about 20, 20 and
// 10. Polling for POLLRDHUP spots a client hang-up without consuming request bytes it may have
// sent.
bool FakeTdxServer::pause_watching(int fd, std::chrono::milliseconds d) const {
    const auto end = std::chrono::steady_clock::now() + d;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (stopping_) return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 20))) > 0 &&
            (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            return false;
        }
    }
}

// wait_for returns the predicate's value, so an early wake by stop() gives true, negated here to
// false. Unlike pause_watching, this does not notice the client leaving.
bool FakeTdxServer::pause(std::chrono::milliseconds d) const {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

void FakeTdxServer::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // ECONNABORTED means a client gave up before it was accepted, so listening goes on.
            // Other errors, such as the one after stop() shuts the listening socket down, end the
            // loop.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // The lock covers the stop check and the registration together: a connection is either
        // listed in time for stop() to shut it down, or refused here.
        std::lock_guard lock(mu_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        spans_.push_back({std::chrono::steady_clock::now(), std::nullopt});
        client_fds_.push_back(fd);
        const std::size_t index = spans_.size() - 1;
        handlers_.emplace_back([this, fd, index] { serve(fd, index); });
    }
}

// A code without a record is skipped, so the answer may hold fewer records than were asked for,
// and a code asked for twice is answered twice. Records are copied under the lock and encoded
// after it is released.
FakeTdxReply FakeTdxServer::default_reply(const FakeTdxRequest& request) const {
    std::vector<FakeTdxRecord> answer;
    bool compress = false;
    {
        std::lock_guard lock(mu_);
        compress = compress_;
        for (const auto& code : request.codes) {
            auto it = std::find_if(records_.begin(), records_.end(), [&](const FakeTdxRecord& r) {
                return r.market == code.market && r.code == code.code;
            });
            if (it != records_.end()) answer.push_back(*it);
        }
    }
    FakeTdxReply reply;
    reply.body = encode_tdx_quotes_body(answer);
    reply.compress = compress;
    return reply;
}

void FakeTdxServer::serve(int fd, std::size_t index) {
    // Every return below goes through this step, which stamps the span for wait_closed and gives
    // up the descriptor.
    const auto finish = [&] {
        std::lock_guard lock(mu_);
        spans_[index].closed = std::chrono::steady_clock::now();
        // Removed before the close, so that stop() cannot shut down a descriptor number the system
        // has since reused.
        client_fds_.erase(std::remove(client_fds_.begin(), client_fds_.end(), fd), client_fds_.end());
        ::close(fd);
        cv_.notify_all();
    };
    const auto& packets = tw::market::tdx::setup_packets();
    for (std::size_t i = 0; i < packets.size(); ++i) {
        Bytes got(packets[i].size());
        if (!read_exact(fd, got.data(), got.size())) return finish();
        if (!std::equal(got.begin(), got.end(), packets[i].begin(), packets[i].end())) {
            problem("setup packet " + std::to_string(i + 1) + " differs: " + hex(got));
            return finish();
        }
        std::optional<std::chrono::milliseconds> stall;
        bool close = false;
        {
            std::lock_guard lock(mu_);
            if (setup_stall_ && setup_stall_->first == i) stall = setup_stall_->second;
            close = setup_close_ == i;
        }
        // The stall comes before the close, so setting both for one packet waits first and then
        // closes.
        if (stall && !pause(*stall)) return finish();
        if (close) return finish();
        // Filler of a different length for each packet, 10 bytes, then 13 and so on, so a client
        // has to follow the size in the header.
        const Bytes body(static_cast<std::size_t>(10 + 3 * i), static_cast<std::uint8_t>(0x5a));
        if (!write_all(fd, tdx_reply_packet(body, static_cast<std::uint16_t>(body.size()),
                                            static_cast<std::uint16_t>(body.size())))) {
            return finish();
        }
    }
    for (;;) {
        FakeTdxRequest request;
        request.connection = index + 1;
        request.raw.resize(tw::market::tdx::kRequestHeaderSize);
        if (!read_exact(fd, request.raw.data(), request.raw.size())) return finish();
        const std::uint16_t n = get_u16(request.raw, 20);
        // Seven bytes for each code plus 12 more: three codes give 33, and both length fields must
        // say so.
        const auto length = static_cast<std::uint16_t>(7 * n + 12);
        if (get_u16(request.raw, 0) != 0x010c || get_u32(request.raw, 2) != 0x02006320 ||
            get_u16(request.raw, 6) != length || get_u16(request.raw, 8) != length ||
            get_u32(request.raw, 10) != 0x0005053e || get_u32(request.raw, 14) != 0 || get_u16(request.raw, 18) != 0) {
            problem("malformed request header: " + hex(request.raw));
            return finish();
        }
        // Growing the buffer keeps the header, so raw ends up holding the whole request.
        request.raw.resize(tw::market::tdx::kRequestHeaderSize + 7 * std::size_t{n});
        if (!read_exact(fd, request.raw.data() + tw::market::tdx::kRequestHeaderSize, 7 * std::size_t{n})) {
            return finish();
        }
        // Each entry is one market byte and six code bytes. Trailing zero padding is removed so
        // that the code compares equal to the unpadded one in a record.
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t at = tw::market::tdx::kRequestHeaderSize + 7 * i;
            std::string code(request.raw.begin() + static_cast<std::ptrdiff_t>(at + 1),
                             request.raw.begin() + static_cast<std::ptrdiff_t>(at + 7));
            while (!code.empty() && code.back() == '\0') code.pop_back();
            request.codes.push_back(TdxCode{request.raw[at], std::move(code)});
        }
        request.received = std::chrono::steady_clock::now();
        FakeTdxResponder responder;
        std::size_t logged = 0;
        {
            std::lock_guard lock(mu_);
            // Logged before the reply is worked out, so a test can see a request whose reply is
            // still stalled. The position is kept instead of a reference, as other connections may
            // grow the vector.
            requests_.push_back(request);
            logged = requests_.size() - 1;
            responder = responder_;
        }
        // Called without mu_, so a responder may use the server's own setters and logs without
        // deadlocking.
        const FakeTdxReply reply = responder ? responder(request) : default_reply(request);
        if (reply.stall.count() > 0 && !pause(reply.stall)) return finish();
        if (reply.close) return finish();
        {
            std::lock_guard lock(mu_);
            // Set after the stall; a request whose connection is closed instead keeps an empty
            // time.
            requests_[logged].replied = std::chrono::steady_clock::now();
        }
        // wire_body wins over compress. The default unpacked size still comes from body, whichever
        // bytes are sent.
        const Bytes sent = reply.wire_body ? *reply.wire_body : reply.compress ? zlib_compress(reply.body) : reply.body;
        const auto packed = reply.packed.value_or(static_cast<std::uint16_t>(sent.size()));
        const auto unpacked = reply.unpacked.value_or(static_cast<std::uint16_t>(reply.body.size()));
        Bytes packet = tdx_reply_packet(sent, packed, unpacked);
        // The cut counts the 16 header bytes: 16 sends the header alone, and a value beyond the
        // packet sends it whole. Either way the connection closes, and drip is ignored.
        if (reply.cut_after) {
            packet.resize(std::min(packet.size(), *reply.cut_after));
            write_all(fd, packet);
            return finish();
        }
        if (reply.drip.count() > 0) {
            for (const std::uint8_t byte : packet) {
                // The pause also follows the last byte, so 20 bytes at 5 ms take at least 100 ms
                // before the next request is read.
                if (!write_all(fd, ByteView(&byte, 1)) || !pause_watching(fd, reply.drip)) return finish();
            }
            continue;
        }
        if (!write_all(fd, packet)) return finish();
    }
}

}  // namespace tw::fakes
