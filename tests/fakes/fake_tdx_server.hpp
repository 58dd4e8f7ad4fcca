#pragma once
// A fake TDX quote server on loopback. It checks the setup packets and the security-quotes requests byte for byte,
// logs every request and connection, and answers with records it encodes itself from known values.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "market/tdx/tdx_protocol.hpp"

namespace tw::fakes {

using tw::market::tdx::Bytes;
using tw::market::tdx::ByteView;
using tw::market::tdx::TdxCode;

// The values of one quote record as the server sends them (prices in hundredths, offsets from the price).
struct FakeTdxRecord {
    std::uint8_t market = 0;
    std::string code;  // up to six bytes, padded with zero bytes
    std::uint16_t reserved = 0;
    std::int64_t price = 0;
    std::int64_t prev_close_offset = 0;
    std::int64_t open_offset = 0;
    std::int64_t high_offset = 0;
    std::int64_t low_offset = 0;
    std::array<std::int64_t, 2> reserved_a{};
    std::int64_t volume = 0;
    std::int64_t current_volume = 0;
    float amount = 0;
    std::array<std::int64_t, 4> reserved_b{};
    std::array<std::array<std::int64_t, 4>, 5> levels{};  // bid price, ask price, bid volume, ask volume
    std::uint16_t tail_u16 = 0;
    std::array<std::int64_t, 4> tail_varints{};
    std::array<std::uint8_t, 4> tail_bytes{};
};

Bytes encode_tdx_varint(std::int64_t value);
Bytes encode_tdx_record(const FakeTdxRecord& record);
// Two leading bytes, the record count (the number of records unless overridden) and the records.
Bytes encode_tdx_quotes_body(std::span<const FakeTdxRecord> records, std::optional<std::uint16_t> count = {});
Bytes zlib_compress(ByteView data);
// A 16-byte reply header followed by the body.
Bytes tdx_reply_packet(ByteView body, std::uint16_t packed, std::uint16_t unpacked);

// One security-quotes request as received.
struct FakeTdxRequest {
    std::size_t connection = 0;  // 1-based, in accept order
    Bytes raw;
    std::vector<TdxCode> codes;
    std::chrono::steady_clock::time_point received;
    std::optional<std::chrono::steady_clock::time_point> replied;  // just before the reply was written
};

// What the server sends back for one request.
struct FakeTdxReply {
    Bytes body;                           // the decoded body
    bool compress = false;                // send it zlib-compressed, unpacked size = body size
    std::optional<std::uint16_t> packed;  // header field overrides
    std::optional<std::uint16_t> unpacked;
    std::optional<Bytes> wire_body;        // bytes sent after the header instead of the (compressed) body
    std::optional<std::size_t> cut_after;  // send only this many bytes of header + body, then close
    std::chrono::milliseconds stall{0};    // wait before replying
    std::chrono::milliseconds drip{0};     // send the reply one byte at a time, this long apart
    bool close = false;                    // close the connection instead of replying
};

using FakeTdxResponder = std::function<FakeTdxReply(const FakeTdxRequest&)>;

struct FakeTdxConnectionSpan {
    std::chrono::steady_clock::time_point opened;
    std::optional<std::chrono::steady_clock::time_point> closed;  // when the client's end closed
};

class FakeTdxServer {
public:
    FakeTdxServer();
    ~FakeTdxServer();
    FakeTdxServer(const FakeTdxServer&) = delete;
    FakeTdxServer& operator=(const FakeTdxServer&) = delete;

    std::string address() const;  // "127.0.0.1:{port}"
    std::uint16_t port() const { return port_; }

    // The default responder answers each requested (market, code) that has a record, in request order.
    void set_records(std::vector<FakeTdxRecord> records);
    void set_compress(bool compress);
    void set_responder(FakeTdxResponder responder);
    // Setup behaviour: wait before answering setup packet `index` (0-based), or close instead of answering it.
    void set_setup_stall(std::size_t index, std::chrono::milliseconds stall);
    void set_setup_close(std::size_t index);

    std::vector<FakeTdxRequest> requests() const;
    std::vector<FakeTdxConnectionSpan> connections() const;
    // Protocol violations seen (wrong setup bytes, malformed request header); empty when the client behaved.
    std::vector<std::string> problems() const;
    // Waits until `n` connections have closed or the timeout passes.
    bool wait_closed(std::size_t n, std::chrono::milliseconds timeout) const;

    void stop();

private:
    void accept_loop();
    void serve(int fd, std::size_t index);
    FakeTdxReply default_reply(const FakeTdxRequest& request) const;
    bool pause(std::chrono::milliseconds d) const;                   // false when stopping
    bool pause_watching(int fd, std::chrono::milliseconds d) const;  // false when stopping or the client closed
    void problem(std::string text);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool stopping_ = false;
    std::vector<FakeTdxRecord> records_;
    bool compress_ = false;
    FakeTdxResponder responder_;
    std::optional<std::size_t> setup_close_;
    std::optional<std::pair<std::size_t, std::chrono::milliseconds>> setup_stall_;
    std::vector<FakeTdxRequest> requests_;
    std::vector<FakeTdxConnectionSpan> spans_;
    std::vector<std::string> problems_;
    std::vector<int> client_fds_;
    std::vector<std::thread> handlers_;
    std::thread acceptor_;
};

}  // namespace tw::fakes
