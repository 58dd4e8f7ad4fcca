/*
 * Builds the request bytes for a quote server and turns its reply bytes into records, without
 * touching a socket. A reply goes through three steps in order: parse_reply_header reads the two
 * body sizes, unpack_body inflates the body when they call for it, and decode_quotes_body walks
 * the records with a RecordReader. The reader's position is the one piece of state the record
 * fields share, so they must be read in wire order. Failures come back as text in std::expected.
 */
#include "market/tdx/tdx_protocol.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <limits>

#include <zlib.h>

namespace tw::market::tdx {

namespace {

constexpr std::array<std::uint8_t, 13> kSetup1{0x0c, 0x02, 0x18, 0x93, 0x00, 0x01, 0x03,
                                               0x00, 0x03, 0x00, 0x0d, 0x00, 0x01};
constexpr std::array<std::uint8_t, 13> kSetup2{0x0c, 0x02, 0x18, 0x94, 0x00, 0x01, 0x03,
                                               0x00, 0x03, 0x00, 0x0d, 0x00, 0x02};
constexpr std::array<std::uint8_t, 42> kSetup3{0x0c, 0x03, 0x18, 0x99, 0x00, 0x01, 0x20, 0x00, 0x20, 0x00, 0xdb,
                                               0x0f, 0xd5, 0xd0, 0xc9, 0xcc, 0xd6, 0xa4, 0xa8, 0xaf, 0x00, 0x00,
                                               0x00, 0x8f, 0xc2, 0x25, 0x40, 0x13, 0x00, 0x00, 0xd5, 0x00, 0xc9,
                                               0xcc, 0xbd, 0xf0, 0xd7, 0xea, 0x00, 0x00, 0x00, 0x02};

// Low byte first, whatever the host's byte order: 0x010c goes out as 0c 01.
void put_u16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
}

// The caller must have checked that two bytes are readable at p.
std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t b = s[i];
        std::size_t len = 0;
        // These bounds apply to the second byte only. Four lead bytes narrow them: e0 80 would
        // start an overlong form, ed a0 a surrogate, f0 80 an overlong form and f4 90 a value
        // above U+10FFFF.
        std::uint8_t lo = 0x80, hi = 0xbf;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xc2 && b <= 0xdf) {
            len = 2;
        } else if (b >= 0xe0 && b <= 0xef) {
            len = 3;
            if (b == 0xe0) lo = 0xa0;
            if (b == 0xed) hi = 0x9f;
        } else if (b >= 0xf0 && b <= 0xf4) {
            len = 4;
            if (b == 0xf0) lo = 0x90;
            if (b == 0xf4) hi = 0x8f;
        } else {
            return false;
        }
        // i is below the size here, so the subtraction cannot wrap, and the indexed reads below
        // stay inside the span.
        if (s.size() - i < len) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            if (s[i + k] < 0x80 || s[i + k] > 0xbf) return false;
        }
        i += len;
    }
    return true;
}

// Reads bounded fields of one record; fixed-width fields cut by the end of the body end there.
struct RecordReader {
    ByteView body;
    // Must stay at or below body.size(): left() and skip() subtract it from the size as unsigned
    // numbers and would wrap otherwise.
    std::size_t pos;

    std::expected<std::int64_t, std::string> varint() { return read_varint(body, pos); }
    // Stops at the end instead of passing it: with 20 bytes and pos 18, skip(4) lands on 20.
    void skip(std::size_t n) { pos = body.size() - pos < n ? body.size() : pos + n; }
    std::size_t left() const { return body.size() - pos; }
};

// Both parts become double before the addition, because two large varints could overflow a signed
// 64-bit sum. Raw 1234 with offset -10 gives 12.24.
double hundredths(std::int64_t raw, std::int64_t offset) {
    return (static_cast<double>(raw) + static_cast<double>(offset)) / 100.0;
}

}  // namespace

const std::array<ByteView, 3>& setup_packets() {
    // The views point at arrays of static storage, so they stay valid for the whole run.
    static const std::array<ByteView, 3> packets{ByteView(kSetup1), ByteView(kSetup2), ByteView(kSetup3)};
    return packets;
}

ReplyHeader parse_reply_header(std::span<const std::uint8_t, kReplyHeaderSize> header) {
    return ReplyHeader{get_u16(header.data() + 12), get_u16(header.data() + 14)};
}

Bytes build_quotes_request(std::span<const TdxCode> codes) {
    // Codes past 65,535 are left out of both the count and the entries, so the two agree.
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(codes.size(), 0xffff));
    // The length field counts from offset 10; it would wrap above 9,360 codes, which callers never send.
    const auto length = static_cast<std::uint16_t>(kRequestEntrySize * n + 12);
    Bytes out;
    out.reserve(kRequestHeaderSize + kRequestEntrySize * n);
    put_u16(out, 0x010c);
    put_u32(out, 0x02006320);
    // The length goes out twice, in bytes 6 to 9. For 80 codes it is 7 * 80 + 12 = 572, which with
    // the 10 bytes before it makes the 582 bytes of the packet.
    put_u16(out, length);
    put_u16(out, length);
    put_u32(out, 0x0005053e);
    put_u32(out, 0);
    put_u16(out, 0);
    put_u16(out, n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(codes[i].market);
        const std::string& code = codes[i].code;
        // An entry has a fixed width: a shorter code is padded with zero bytes and a longer one is
        // cut after six.
        for (std::size_t k = 0; k < 6; ++k) {
            out.push_back(k < code.size() ? static_cast<std::uint8_t>(code[k]) : std::uint8_t{0});
        }
    }
    return out;
}

std::expected<Bytes, std::string> inflate_bounded(ByteView packed, std::size_t limit) {
    // zlib counts its buffers in uInt. The limit itself must stay below UINT_MAX because one byte
    // is added to it.
    if (packed.size() > UINT_MAX || limit >= UINT_MAX) return std::unexpected(std::string("body too large to inflate"));
    z_stream zs{};
    int rc = inflateInit(&zs);
    if (rc != Z_OK) return std::unexpected(std::string(zs.msg ? zs.msg : zError(rc)));
    // One spare byte tells a stream that inflates past the limit from one that fits exactly.
    Bytes out(limit + 1);
    zs.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    // One call is enough, since all the input and all the output room are handed over at once.
    rc = inflate(&zs, Z_FINISH);
    const std::size_t produced = zs.total_out;
    std::string message = zs.msg ? zs.msg : "";
    inflateEnd(&zs);
    // This test comes before the one for Z_STREAM_END: with a limit of 100, a stream of 101 bytes
    // fills the spare byte and still ends properly, yet must be refused.
    if (produced > limit) {
        return std::unexpected("inflated body exceeds the announced " + std::to_string(limit) + " bytes");
    }
    // A stream shorter than the limit is accepted, and the buffer is cut to what was produced.
    if (rc == Z_STREAM_END) {
        out.resize(produced);
        return out;
    }
    // At least the spare output byte is still free here, so zlib stopped for lack of input.
    if (rc == Z_OK || rc == Z_BUF_ERROR) return std::unexpected(std::string("zlib stream ends early"));
    return std::unexpected(message.empty() ? std::string(zError(rc)) : message);
}

std::expected<Bytes, std::string> unpack_body(ByteView body, ReplyHeader header) {
    if (header.unpacked == 0 || header.unpacked == header.packed) return Bytes(body.begin(), body.end());
    return inflate_bounded(body, header.unpacked);
}

std::expected<std::int64_t, std::string> read_varint(ByteView body, std::size_t& pos) {
    if (pos >= body.size()) return 0;
    const std::size_t start = pos;
    std::uint8_t b = body[pos++];
    // The first byte holds a continuation bit (0x80), the sign (0x40) and the six lowest bits;
    // each later byte adds seven higher bits. d2 13 reads as 18 + (19 << 6) = 1234 with the sign
    // set, so -1234.
    const bool negative = (b & 0x40) != 0;
    std::uint64_t magnitude = b & 0x3f;
    unsigned shift = 6;
    std::size_t count = 1;
    while ((b & 0x80) != 0) {
        if (count == kMaxVarintBytes) {
            return std::unexpected("malformed varint at offset " + std::to_string(start));
        }
        if (pos >= body.size()) break;
        b = body[pos++];
        ++count;
        magnitude |= static_cast<std::uint64_t>(b & 0x7f) << shift;  // shift stays below 64 within 10 bytes
        shift += 7;
    }
    // Ten bytes can carry more than 63 bits. Clamping to the int64 maximum keeps both the cast and
    // the negation below in range.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto value = static_cast<std::int64_t>(std::min(magnitude, kMax));
    return negative ? -value : value;
}

std::string decode_code_field(std::span<const std::uint8_t, 6> field) {
    // Only zeros at the end go; one between other characters stays. Six zero bytes give an empty
    // string, not "000000".
    std::size_t len = field.size();
    while (len > 0 && field[len - 1] == 0) --len;
    const auto text = field.first(len);
    if (!valid_utf8(text)) return "000000";
    return std::string(text.begin(), text.end());
}

// An error in one record discards the records decoded before it, so the caller gets either a list
// or a message.
std::expected<std::vector<TdxQuote>, std::string> decode_quotes_body(ByteView body) {
    std::vector<TdxQuote> quotes;
    if (body.size() < 4) return quotes;
    const std::uint16_t count = get_u16(body.data() + 2);
    // Every record takes at least 9 bytes: a count the body cannot hold reserves nothing extra.
    quotes.reserve(std::min<std::size_t>(count, (body.size() - 4) / 9 + 1));
    RecordReader r{body, 4};
    // The nine bytes are the market, the six-byte code and two bytes that are skipped. A shorter
    // remainder ends the loop without an error.
    while (quotes.size() < count && r.left() >= 9) {
        TdxQuote q;
        q.market = body[r.pos];
        q.code = decode_code_field(std::span<const std::uint8_t, 6>(body.data() + r.pos + 1, 6));
        r.skip(9);

        std::int64_t v[9];  // price; prev close, open, high, low offsets; 2 reserved; volume; 1 reserved
        for (auto& x : v) {
            auto got = r.varint();
            if (!got) return std::unexpected(got.error());
            x = *got;
        }
        // Varints past the end read as 0, but the amount needs four real bytes, so a record cut
        // before this point is refused.
        if (r.left() < 4) {
            return std::unexpected("record " + std::to_string(quotes.size() + 1) + " ends before its amount field");
        }
        std::uint32_t bits = 0;
        // Starts at the highest byte because the float is little-endian: 00 00 80 3f becomes
        // 0x3f800000, which is 1.0.
        for (int i = 3; i >= 0; --i) bits = (bits << 8) | body[r.pos + static_cast<std::size_t>(i)];
        r.skip(4);

        std::int64_t rest[4 + 20 + 4];  // 4 reserved, the levels, 4 reserved of the tail (after its u16)
        for (std::size_t i = 0; i < std::size(rest); ++i) {
            // Index 24 is the first value after the 4 reserved ones and the 20 of the levels; the
            // two bytes before it are not a varint. A record cut off in this loop is still kept,
            // with zeros for the values that are gone.
            if (i == 24) r.skip(2);
            auto got = r.varint();
            if (!got) return std::unexpected(got.error());
            rest[i] = *got;
        }
        r.skip(4);

        q.price = hundredths(v[0], 0);
        // The day's prices are offsets from the current price: v[0] = 1050 and v[1] = -20 give a
        // price of 10.50 and a previous close of 10.30.
        q.prev_close = hundredths(v[0], v[1]);
        q.open = hundredths(v[0], v[2]);
        q.high = hundredths(v[0], v[3]);
        q.low = hundredths(v[0], v[4]);
        q.volume = static_cast<double>(v[7]);
        q.amount = static_cast<double>(std::bit_cast<float>(bits));
        for (std::size_t l = 0; l < q.levels.size(); ++l) {
            // Four values per level, after the 4 reserved ones: level index 2 takes rest[12] to
            // rest[15].
            const std::int64_t* f = rest + 4 + 4 * l;
            q.levels[l] = TdxLevel{f[0], f[1], f[2], f[3]};
        }
        quotes.push_back(std::move(q));
    }
    return quotes;
}

}  // namespace tw::market::tdx
