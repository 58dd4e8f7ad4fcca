// TDX security-quotes reply: the 16-byte header, the body as sent (inflated when the header says so) and the
// records decoded from it.
#include <span>

#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "market/tdx/tdx_protocol.hpp"

TIDEWELL_FUZZ_TARGET(tdx_reply) {
    using namespace tw::market::tdx;
    if (size < kReplyHeaderSize) return 0;
    const std::span<const std::uint8_t, kReplyHeaderSize> head(data, kReplyHeaderSize);
    const ReplyHeader header = parse_reply_header(head);
    const ByteView body(data + kReplyHeaderSize, size - kReplyHeaderSize);
    auto unpacked = unpack_body(body, header);
    if (unpacked) {
        tw::fuzz::require(header.unpacked == 0 || unpacked->size() <= header.unpacked, "inflated body within its size");
        auto quotes = decode_quotes_body(*unpacked);
        if (quotes) {
            for (const TdxQuote& q : *quotes) tw::fuzz::require(q.code.size() <= 6, "code of six bytes at most");
        }
    }
    // The record decoder also sees bodies that were sent uncompressed.
    (void)decode_quotes_body(body);
    return 0;
}
