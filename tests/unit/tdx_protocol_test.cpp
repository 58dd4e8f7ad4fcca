/*
 * Exercises a binary quote protocol in both directions: the exact bytes of a request, and the path
 * of a reply from an optionally zlib-packed body through a record decoder built on variable-length
 * integers. The fakes encode records that the decoder must turn back into the same values, so
 * encoder and decoder have to agree on field order and width. Expected failures come back as error
 * values with fixed texts. A last test feeds mutated bytes through the same readers and checks
 * just the size limits.
 */
#include "market/tdx/tdx_protocol.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "fakes/fake_tdx_server.hpp"

namespace tw::market::tdx {
namespace {

using fakes::encode_tdx_quotes_body;
using fakes::encode_tdx_record;
using fakes::encode_tdx_varint;
using fakes::FakeTdxRecord;

TEST(TdxRequest, ShanghaiAndShenzhenCodesGiveTheExactBytes) {
    const std::vector<TdxCode> codes{{kMarketSh, "600000"}, {kMarketSz, "000001"}};
    // The first 22 bytes are fixed apart from two length fields and the count; then come seven
    // bytes per code, one for the market and six for the digits. Two codes make 22 + 2 * 7 = 36
    // bytes. The value 0x1a at offsets 6 and 8 is 26, the number of bytes from offset 10 on.
    const Bytes expected{0x0c, 0x01, 0x20, 0x63, 0x00, 0x02, 0x1a, 0x00, 0x1a, 0x00, 0x3e, 0x05,
                         0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, '6',
                         '0',  '0',  '0',  '0',  '0',  0x00, '0',  '0',  '0',  '0',  '0',  '1'};
    EXPECT_EQ(build_quotes_request(codes), expected);
}

TEST(TdxRequest, CodesArePaddedOrCutToSixBytes) {
    struct Case {
        std::string code;
        std::array<std::uint8_t, 6> sent;
    };
    const Case cases[] = {
        {"1234", {'1', '2', '3', '4', 0, 0}},
        {"12345678", {'1', '2', '3', '4', '5', '6'}},
        {"", {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const std::vector<TdxCode> codes{{kMarketSz, c.code}};
        const Bytes req = build_quotes_request(codes);
        ASSERT_EQ(req.size(), 29u) << c.code;
        // One code makes 29 bytes in total, and 29 - 10 = 19 follow the first ten. The count sits
        // at offset 20, the market at 22 and the code at 23.
        EXPECT_EQ(req[6], 19);
        EXPECT_EQ(req[20], 1);
        EXPECT_TRUE(std::equal(c.sent.begin(), c.sent.end(), req.begin() + 23)) << c.code;
    }
}

TEST(TdxVarint, ReadsSignAndContinuationBytes) {
    struct Case {
        Bytes bytes;
        std::int64_t value;
        std::size_t end;
    };
    // The first byte holds a continuation flag (0x80), a sign flag (0x40) and the six lowest bits;
    // each later byte adds seven bits, at shifts 6, 13 and so on. So 0xc1 0x01 is sign, 1 and 1 <<
    // 6, giving -65. In the fourth case 0x3f has no continuation flag, so 0x99 is left unread and
    // the position stays at 1.
    const Case cases[] = {
        {{0x45}, -5, 1},
        {{0x81, 0x01}, 65, 2},
        {{0xc1, 0x01}, -65, 2},
        {{0x3f, 0x99}, 63, 1},
        {{0xbf, 0xff, 0x01}, 63 + (127 << 6) + (1 << 13), 3},
        {{0x81}, 1, 1},  // runs past the end: the bits read so far
        {{0xc2, 0x83}, -(2 + (3 << 6)), 2},
        {{}, 0, 0},  // starts at the end
    };
    for (const auto& c : cases) {
        std::size_t pos = 0;
        auto v = read_varint(c.bytes, pos);
        ASSERT_TRUE(v) << v.error();
        EXPECT_EQ(*v, c.value);
        EXPECT_EQ(pos, c.end);
    }
}

TEST(TdxVarint, TenBytesAreTheLongestAccepted) {
    // Ten bytes carry 6 + 9 * 7 = 69 bits of magnitude, more than a signed 64-bit integer holds.
    // The sign flag is clear in 0xbf, so the result sticks at the positive limit.
    Bytes ten{0xbf};
    ten.insert(ten.end(), 8, 0xff);
    ten.push_back(0x7f);
    std::size_t pos = 0;
    auto v = read_varint(ten, pos);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, std::numeric_limits<std::int64_t>::max());  // saturates instead of wrapping
    EXPECT_EQ(pos, 10u);

    // Here the tenth byte still asks for another one, which is refused even though the value would
    // be zero. The offset in the message is where the varint starts, not where reading stopped.
    Bytes eleven(10, 0x80);
    eleven.push_back(0x00);
    pos = 0;
    auto bad = read_varint(eleven, pos);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "malformed varint at offset 0");
}

TEST(TdxVarint, EncoderRoundTrips) {
    // The pairs 63/64 and 8191/8192 lie on either side of the steps from one to two and from two
    // to three bytes. The lowest value is minus the maximum, since sign and magnitude are stored
    // apart and the magnitude of the true minimum does not fit in int64_t.
    for (std::int64_t v :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{63}, std::int64_t{64}, std::int64_t{-64},
          std::int64_t{8191}, std::int64_t{8192}, std::int64_t{1'234'567'890}, std::int64_t{-987'654'321'012},
          std::numeric_limits<std::int64_t>::max(), -std::numeric_limits<std::int64_t>::max()}) {
        const Bytes b = encode_tdx_varint(v);
        std::size_t pos = 0;
        auto got = read_varint(b, pos);
        ASSERT_TRUE(got) << v;
        EXPECT_EQ(*got, v);
        EXPECT_EQ(pos, b.size());
    }
}

TEST(TdxCodeField, TrailingZerosAreRemovedAndBadUtf8IsReplaced) {
    struct Case {
        std::array<std::uint8_t, 6> bytes;
        std::string code;
    };
    // Zeros are stripped from the end alone, so one between digits survives; its expected string
    // needs an explicit length of 3. The literals are split because "\03" would be read as a
    // single octal escape and "\xad1" as one longer hex escape. Invalid UTF-8 anywhere in the
    // field turns the whole code into "000000", not just the bad byte.
    const Case cases[] = {
        {{'6', '0', '0', '0', '0', '0'}, "600000"},
        {{0, 0, 0, 0, 0, 0}, ""},
        {{'1', '2', '3', 0, 0, 0}, "123"},
        {{'1', 0, '3', 0, 0, 0},
         std::string("1\0"
                     "3",
                     3)},
        {{0xe4, 0xb8, 0xad, '1', 0, 0},
         "\xe4\xb8\xad"
         "1"},
        {{0xff, '0', '0', '0', '0', '0'}, "000000"},
        {{'6', '0', '0', '0', 0xe4, 0xb8}, "000000"},  // cut multi-byte sequence
        {{0xc0, 0x80, 0, 0, 0, 0}, "000000"},          // overlong
        {{0xed, 0xa0, 0x80, 0, 0, 0}, "000000"},       // surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(decode_code_field(c.bytes), c.code);
}

// Builds a record whose fields take between one and five bytes as varints, with mixed signs. A
// reader that skips a reserved or tail field by the wrong width loses its place and spoils the
// fields or records after it.
FakeTdxRecord full_record(std::uint8_t market, std::string code, std::int64_t price) {
    FakeTdxRecord r;
    r.market = market;
    r.code = std::move(code);
    r.reserved = 0x1234;
    r.price = price;
    r.prev_close_offset = 1;
    r.open_offset = -250;  // two-byte negative
    r.high_offset = 9000;  // three bytes
    r.low_offset = -70000;
    r.reserved_a = {123456, -7};
    r.volume = 4'500'000'000;  // five bytes
    r.current_volume = 88;
    // This is 2 to the power 24, which a single-precision float holds exactly, so the later
    // comparison as double loses nothing.
    r.amount = 16'777'216.0f;
    r.reserved_b = {1, -2, 300000, 4};
    for (std::size_t l = 0; l < 5; ++l) {
        const auto i = static_cast<std::int64_t>(l) + 1;
        r.levels[l] = {-i, i, 100 * i + 70000, 200 * i};
    }
    r.tail_u16 = 0xbeef;
    r.tail_varints = {-1, 70000, 2, -123456789};
    r.tail_bytes = {1, 2, 3, 4};
    return r;
}

// Compares a decoded quote with the record it was encoded from. The reserved and tail fields are
// not compared; an error in skipping them shows up in the values that follow.
void expect_record(const TdxQuote& q, const FakeTdxRecord& r) {
    EXPECT_EQ(q.market, r.market);
    EXPECT_EQ(q.code, r.code);
    EXPECT_EQ(q.name, "");
    EXPECT_DOUBLE_EQ(q.price, static_cast<double>(r.price) / 100);
    // The sum is formed in whole hundredths before the division, as in (903 + 1) / 100 = 9.04.
    // Results may be negative: 903 - 70000 gives a low of -690.97, and the decoder has to pass it
    // on unclamped.
    EXPECT_DOUBLE_EQ(q.prev_close, static_cast<double>(r.price + r.prev_close_offset) / 100);
    EXPECT_DOUBLE_EQ(q.open, static_cast<double>(r.price + r.open_offset) / 100);
    EXPECT_DOUBLE_EQ(q.high, static_cast<double>(r.price + r.high_offset) / 100);
    EXPECT_DOUBLE_EQ(q.low, static_cast<double>(r.price + r.low_offset) / 100);
    EXPECT_DOUBLE_EQ(q.volume, static_cast<double>(r.volume));
    EXPECT_DOUBLE_EQ(q.amount, static_cast<double>(r.amount));
    for (std::size_t l = 0; l < 5; ++l) {
        // Level prices stay as the raw offsets from the wire: neither the record's price is added
        // nor is anything divided by 100.
        EXPECT_EQ(q.levels[l].bid_price, r.levels[l][0]);
        EXPECT_EQ(q.levels[l].ask_price, r.levels[l][1]);
        EXPECT_EQ(q.levels[l].bid_volume, r.levels[l][2]);
        EXPECT_EQ(q.levels[l].ask_volume, r.levels[l][3]);
    }
}

TEST(TdxDecode, SeveralRecordsWithMultiByteVarintsDecodeFieldForField) {
    // The three prices need two, four and three bytes, so the records differ in length and each
    // start depends on the previous record being consumed exactly.
    std::vector<FakeTdxRecord> records{full_record(1, "600000", 903), full_record(0, "000001", 1'234'567),
                                       full_record(0, "300750", 18'888)};
    records[1].amount = 3.5e9f;
    // Two bytes for the u16, one for each of the four zero varints and four plain bytes make the
    // ten.
    records[2].tail_varints = {0, 0, 0, 0};  // a 10-byte tail
    const Bytes body = encode_tdx_quotes_body(records);
    auto quotes = decode_quotes_body(body);
    ASSERT_TRUE(quotes) << quotes.error();
    ASSERT_EQ(quotes->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) expect_record((*quotes)[i], records[i]);
}

TEST(TdxDecode, OffsetsAreHundredthsAddedToTheRawPrice) {
    FakeTdxRecord r;
    r.code = "600000";
    r.price = 903;
    r.prev_close_offset = 1;
    r.open_offset = -3;
    r.high_offset = 7;
    r.low_offset = -10;
    r.amount = 0;
    const Bytes body = encode_tdx_quotes_body(std::span(&r, 1));
    auto quotes = decode_quotes_body(body);
    ASSERT_TRUE(quotes);
    ASSERT_EQ(quotes->size(), 1u);
    EXPECT_DOUBLE_EQ((*quotes)[0].price, 9.03);
    EXPECT_DOUBLE_EQ((*quotes)[0].prev_close, 9.04);
    EXPECT_DOUBLE_EQ((*quotes)[0].open, 9.00);
    EXPECT_DOUBLE_EQ((*quotes)[0].high, 9.10);
    EXPECT_DOUBLE_EQ((*quotes)[0].low, 8.93);
}

TEST(TdxDecode, AmountIsALittleEndianSingleFloat) {
    FakeTdxRecord r;
    r.code = "000001";
    // The price and offsets are left at their defaults, so each of the nine varints before the
    // amount takes a single byte and the position below is fixed.
    Bytes body = encode_tdx_quotes_body(std::span(&r, 1));
    // market, code, 2 bytes, then nine single-byte varints: the amount starts at 4 + 9 + 9.
    const std::size_t at = 4 + 9 + 9;
    // Read from the last byte down this is 0x4b800000: exponent bits 151, minus the bias of 127,
    // give 24, and the empty fraction makes it 2 to the power 24.
    const std::uint8_t amount[4] = {0x00, 0x00, 0x80, 0x4b};
    std::copy(std::begin(amount), std::end(amount), body.begin() + at);
    auto quotes = decode_quotes_body(body);
    ASSERT_TRUE(quotes);
    EXPECT_DOUBLE_EQ((*quotes)[0].amount, 16'777'216.0);
}

TEST(TdxDecode, ShortBodiesAndAnnouncedCountsGiveFewerRecords) {
    const std::vector<FakeTdxRecord> two{full_record(1, "600000", 903), full_record(0, "000001", 1200)};
    // The second argument overrides the announced count, so the header promises three records
    // while two follow.
    Bytes body = encode_tdx_quotes_body(two, 3);
    struct Case {
        std::string what;
        Bytes body;
        std::size_t records;
    };
    Bytes tail8 = body;
    // A record opens with nine bytes for market, code and two more. Eight remaining bytes cannot
    // start one, so decoding ends quietly with the two records it has.
    tail8.insert(tail8.end(), {1, '6', '0', '0', '0', '0', '1', 0});
    Bytes cut_tail = encode_tdx_quotes_body(two);
    cut_tail.resize(cut_tail.size() - 3);  // the last record loses part of its tail: still complete
    // Bytes 2 and 3 hold the count, so a body under four bytes has none and gives an empty list.
    // The count is also an upper limit: with 1 announced, the second record is ignored.
    const Case cases[] = {
        {"empty", {}, 0},
        {"three bytes", {0, 0, 5}, 0},
        {"count only", {0, 0, 0, 0}, 0},
        {"count 3, two records", body, 2},
        {"count 3, 8 bytes left", tail8, 2},
        {"count 1, two records", encode_tdx_quotes_body(two, 1), 1},
        {"last tail cut", cut_tail, 2},
    };
    for (const auto& c : cases) {
        auto quotes = decode_quotes_body(c.body);
        ASSERT_TRUE(quotes) << c.what << ": " << quotes.error();
        EXPECT_EQ(quotes->size(), c.records) << c.what;
    }
}

TEST(TdxDecode, RecordEndingBeforeItsAmountFailsTheFetch) {
    const std::vector<FakeTdxRecord> two{full_record(1, "600000", 903), full_record(0, "000001", 1200)};
    Bytes body = encode_tdx_quotes_body(two, 3);
    // A third record of 9 bytes and three varints: enough to start, not enough to reach the amount.
    body.insert(body.end(), {1, '6', '0', '1', '3', '1', '8', 0, 0, 0x81, 0x05, 0x02});
    // With nine or more bytes left a record counts as started, and from then on it must reach its
    // amount. Otherwise the whole call fails and the two complete records are lost with it.
    auto quotes = decode_quotes_body(body);
    ASSERT_FALSE(quotes);
    EXPECT_EQ(quotes.error(), "record 3 ends before its amount field");

    // The same when the amount itself is cut.
    Bytes cut = encode_tdx_quotes_body(std::span(two).first(1));
    // The cut keeps the four header bytes, the nine opening bytes and 13 of the 22 varint bytes.
    // Records are numbered from one in the message.
    cut.resize(4 + 9 + 13);  // inside the 22 bytes of varints before the amount
    auto partial = decode_quotes_body(cut);
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error(), "record 1 ends before its amount field");
}

TEST(TdxDecode, OverlongVarintFailsTheFetch) {
    FakeTdxRecord r;
    r.code = "600000";
    Bytes body = encode_tdx_quotes_body(std::span(&r, 1));
    const std::size_t price_at = 4 + 9;
    // The price is the first varint, after four header bytes and nine record bytes. Its single
    // byte is swapped for eleven, one more than is accepted, and the reported offset counts from
    // the start of the body.
    body.erase(body.begin() + static_cast<std::ptrdiff_t>(price_at));
    const Bytes overlong{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
    body.insert(body.begin() + static_cast<std::ptrdiff_t>(price_at), overlong.begin(), overlong.end());
    auto quotes = decode_quotes_body(body);
    ASSERT_FALSE(quotes);
    EXPECT_EQ(quotes.error(), "malformed varint at offset 13");
}

TEST(TdxUnpack, PlainBodiesPassAndPackedBodiesInflateWithinTheAnnouncedSize) {
    const Bytes plain(120, 7);
    // The header gives the packed size and then the unpacked size. Equal sizes, or an unpacked
    // size of zero, mean the body is not compressed and is returned as it stands.
    auto same = unpack_body(plain, {120, 120});
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, plain);
    auto zero = unpack_body(plain, {120, 0});
    ASSERT_TRUE(zero);
    EXPECT_EQ(*zero, plain);

    Bytes original(300);
    // The factor 7 and the prime 251 give a sequence that does not repeat within 251 bytes, so
    // misplaced or lost bytes would show in the comparison.
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i * 7 % 251);
    const Bytes packed = fakes::zlib_compress(original);
    auto exact = unpack_body(packed, {static_cast<std::uint16_t>(packed.size()), 300});
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(*exact, original);
    // An announced size above what the stream holds is only an upper bound.
    auto roomy = unpack_body(packed, {static_cast<std::uint16_t>(packed.size()), 400});
    ASSERT_TRUE(roomy);
    EXPECT_EQ(*roomy, original);
}

TEST(TdxUnpack, InflationErrors) {
    Bytes original(300, 'x');
    const Bytes packed = fakes::zlib_compress(original);
    const auto psize = static_cast<std::uint16_t>(packed.size());
    struct Case {
        std::string what;
        Bytes body;
        ReplyHeader header;
        std::string error;
    };
    // The stream really holds 300 bytes, so announcing 299 is one too few. For the bytes 0x41 0x41
    // zlib's own header test fails, because 0x4141 is 16705, which is not a multiple of 31. An
    // empty body with unequal sizes is still treated as packed and ends early.
    const Case cases[] = {
        {"inflates past the announced size", packed, {psize, 299}, "inflated body exceeds the announced 299 bytes"},
        {"stream cut short", Bytes(packed.begin(), packed.end() - 5), {psize, 300}, "zlib stream ends early"},
        {"not zlib", Bytes(80, 0x41), {80, 300}, "incorrect header check"},
        {"empty body", {}, {10, 300}, "zlib stream ends early"},
    };
    for (const auto& c : cases) {
        auto got = unpack_body(c.body, c.header);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.error) << c.what;
    }
}

// Arbitrary and mutated bytes through the reply reader and the record decoder: no crash, no sanitizer report, and
// never more records than announced.
TEST(TdxDecode, RandomBytesNeverBreakTheReaders) {
    // The fixed seed makes a failing round repeatable. Drawing more or fewer numbers anywhere in
    // the loop changes the inputs of the later rounds.
    std::mt19937 rng(20240611);
    std::vector<FakeTdxRecord> records{full_record(1, "600000", 903), full_record(0, "000001", 1'234'567)};
    const Bytes valid = encode_tdx_quotes_body(records);
    const Bytes valid_packed = fakes::zlib_compress(valid);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 20000; ++round) {
        Bytes body;
        switch (round % 3) {
            case 0: {
                body.resize(std::uniform_int_distribution<std::size_t>(0, 200)(rng));
                for (auto& b : body) b = static_cast<std::uint8_t>(byte(rng));
                break;
            }
            case 1:
                // This branch runs for rounds 1, 4, 7, 10 and so on, which alternate between odd
                // and even, so both the plain and the packed body get their turn.
                body = round % 2 ? valid : valid_packed;
                break;
            default:
                body = valid;
                body.resize(std::uniform_int_distribution<std::size_t>(0, valid.size())(rng));
                break;
        }
        // Zero flips are possible, so some rounds pass an intact body. The emptiness check keeps
        // size() - 1 from wrapping around.
        const int flips = std::uniform_int_distribution<int>(0, 6)(rng);
        for (int f = 0; f < flips && !body.empty(); ++f) {
            body[std::uniform_int_distribution<std::size_t>(0, body.size() - 1)(rng)] =
                static_cast<std::uint8_t>(byte(rng));
        }
        auto decoded = decode_quotes_body(body);
        // An error is an acceptable outcome here. The size check has to come before bytes 2 and 3
        // are read as the announced count.
        if (decoded && body.size() >= 4) {
            EXPECT_LE(decoded->size(), static_cast<std::size_t>(body[2] | (body[3] << 8)));
        }
        const ReplyHeader header{static_cast<std::uint16_t>(body.size()), static_cast<std::uint16_t>(byte(rng) * 8)};
        if (auto unpacked = unpack_body(body, header)) {
            // Two limits apply: an inflated body stays within the announced size, while a body
            // returned as it stands has its own size, which is larger than announced when the
            // header says zero.
            EXPECT_LE(unpacked->size(), std::max<std::size_t>(header.unpacked, body.size()));
            (void)decode_quotes_body(*unpacked);
        }
    }
}

}  // namespace
}  // namespace tw::market::tdx
