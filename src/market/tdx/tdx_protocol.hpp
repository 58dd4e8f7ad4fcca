#pragma once
// Wire format of the TDX quote protocol: the setup packets, the security-quotes request, the 16-byte reply header,
// body inflation and the quote record decoder. Pure functions over bytes; the socket client is TdxConnection.
// Every multi-byte integer on the wire is little-endian.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tw::market::tdx {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Market byte of a requested code.
inline constexpr std::uint8_t kMarketSz = 0;
inline constexpr std::uint8_t kMarketSh = 1;

// One requested security: the server's market byte and the code text (its first six bytes are sent).
struct TdxCode {
    std::uint8_t market = kMarketSz;
    std::string code;
};

inline constexpr std::size_t kReplyHeaderSize = 16;
inline constexpr std::size_t kRequestHeaderSize = 22;
inline constexpr std::size_t kRequestEntrySize = 7;
// A reply body is at most 65,535 bytes (about 800 records), so larger batches go as several requests.
inline constexpr std::size_t kMaxCodesPerRequest = 80;
// The longest varint the decoder accepts; a longer one is a malformed reply.
inline constexpr std::size_t kMaxVarintBytes = 10;

// The three packets sent right after connecting, in order.
const std::array<ByteView, 3>& setup_packets();

struct ReplyHeader {
    std::uint16_t packed = 0;    // body length as sent
    std::uint16_t unpacked = 0;  // body length after inflation
};

ReplyHeader parse_reply_header(std::span<const std::uint8_t, kReplyHeaderSize> header);

// The security-quotes request (command 0x053e) for at most 65,535 codes; 22 + 7 * n bytes.
Bytes build_quotes_request(std::span<const TdxCode> codes);

// The body as the decoder reads it: returned as is when the header's unpacked size is 0 or equals its packed size,
// otherwise inflated as a zlib stream of at most `unpacked` bytes.
std::expected<Bytes, std::string> unpack_body(ByteView body, ReplyHeader header);

// Inflates a zlib stream (RFC 1950) that must end within `limit` output bytes.
std::expected<Bytes, std::string> inflate_bounded(ByteView packed, std::size_t limit);

// Reads one varint at `pos` and moves `pos` past it. Starting at or after the end reads 0; a varint that runs past
// the end ends there with the bits read so far; one longer than kMaxVarintBytes is an error.
std::expected<std::int64_t, std::string> read_varint(ByteView body, std::size_t& pos);

// One order-book level as sent: bid and ask prices are offsets from the price in hundredths.
struct TdxLevel {
    std::int64_t bid_price = 0;
    std::int64_t ask_price = 0;
    std::int64_t bid_volume = 0;
    std::int64_t ask_volume = 0;
};

// One decoded quote record.
struct TdxQuote {
    std::string code;
    std::string name;  // the protocol carries no name: always empty
    double price = 0;
    double prev_close = 0;
    double open = 0;
    double high = 0;
    double low = 0;
    double volume = 0;  // in the server's unit (lots of 100 for A-share stocks)
    double amount = 0;
    std::array<TdxLevel, 5> levels{};
    std::uint8_t market = 0;
};

// Decodes a security-quotes reply body into its records, in reply order. A body shorter than 4 bytes, or one that
// ends before the announced count, gives fewer records; a record that ends before its amount field or holds a
// malformed varint is an error.
std::expected<std::vector<TdxQuote>, std::string> decode_quotes_body(ByteView body);

// The code field of a record: six bytes as UTF-8 with trailing zero characters removed, "000000" when not UTF-8.
std::string decode_code_field(std::span<const std::uint8_t, 6> field);

}  // namespace tw::market::tdx
