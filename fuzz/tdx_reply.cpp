// TDX security-quotes reply: the 16-byte header, the body as sent (inflated when the header says so) and the
// records decoded from it.
#include <algorithm>
#include <span>

#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "market/tdx/tdx_protocol.hpp"

TIDEWELL_FUZZ_TARGET(tdx_reply) {
    using namespace tw::market::tdx;
    if (size < kReplyHeaderSize) return 0;
    const std::span<const std::uint8_t, kReplyHeaderSize> head(data, kReplyHeaderSize);
    const ReplyHeader header = parse_reply_header(head);
    // The connection refuses a packed length of 0, reads at most the packed length after the header and keeps a
    // body cut short by the end of the stream.
    if (header.packed == 0) return 0;
    const ByteView body(data + kReplyHeaderSize, std::min<std::size_t>(header.packed, size - kReplyHeaderSize));
    auto unpacked = unpack_body(body, header);
    if (unpacked) {
        const std::size_t most = header.unpacked == 0 ? header.packed : std::max(header.unpacked, header.packed);
        tw::fuzz::require(unpacked->size() <= most, "body within the header's sizes");
        auto quotes = decode_quotes_body(*unpacked);
        if (quotes) {
            for (const TdxQuote& q : *quotes) tw::fuzz::require(q.code.size() <= 6, "code of six bytes at most");
        }
    }
    // The record decoder also sees whatever follows the header.
    (void)decode_quotes_body(ByteView(data + kReplyHeaderSize, size - kReplyHeaderSize));
    return 0;
}
