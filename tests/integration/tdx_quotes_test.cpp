/*
 * Checks the blocking fetch from resolved assets to finished quotes, against a fake server.
 * Targets become market and code pairs in the request, and the returned records are filtered by
 * what was asked and scaled into Quote fields. Errors come back with a prefix for the stage that
 * failed, connecting or fetching. Most replies are scripted through a responder, so the server can
 * also send records nobody asked for.
 */
#include "market/tdx/tdx_quotes.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_tdx_server.hpp"

namespace tw::market::tdx {
namespace {

using fakes::FakeTdxRecord;
using fakes::FakeTdxReply;
using fakes::FakeTdxRequest;
using fakes::FakeTdxServer;

// The caller picks the previous close through its offset: 1026 with -26 gives 1000, hence a change
// of 0.26 or 2.6 percent. The other offsets are fixed, so the same record opens at 10.27 with a
// high of 10.46 and a low of 10.06.
FakeTdxRecord record(std::uint8_t market, std::string code, std::int64_t price, std::int64_t prev_offset) {
    FakeTdxRecord r;
    r.market = market;
    r.code = std::move(code);
    r.price = price;
    r.prev_close_offset = prev_offset;
    r.open_offset = 1;
    r.high_offset = 20;
    r.low_offset = -20;
    r.volume = 4321;
    r.amount = 1048576.0f;
    return r;
}

// Answers with fixed records whatever was asked.
void reply_with(FakeTdxServer& server, std::vector<FakeTdxRecord> records, bool compress = false) {
    // The lambda owns the records, because it is called for requests that come after reply_with
    // has returned.
    server.set_responder([records = std::move(records), compress](const FakeTdxRequest&) {
        FakeTdxReply reply;
        reply.body = fakes::encode_tdx_quotes_body(records);
        reply.compress = compress;
        return reply;
    });
}

// The reply differs from the request in order, holds a code that was not asked for and repeats
// another, so each mapping rule shows in the result.
TEST(TdxQuotesBlocking, AsksEveryTargetInOrderAndMapsRecordsInReplyOrder) {
    FakeTdxServer server;
    reply_with(server,
               {record(0, "000001", 1026, -26), record(1, "600519", 150000, 0), record(1, "600000", 903, 1),
                record(1, "600000", 904, 0)},
               true);
    const std::vector<ResolvedAsset> targets{resolve_a_share("600000", Market::Sh),
                                             resolve_a_share("000001", Market::Sz)};
    auto quotes = fetch_tdx_quotes_blocking(targets, {server.address()});
    ASSERT_TRUE(quotes) << quotes.error();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].codes.size(), 2u);
    // On the wire Sh is 1 and Sz is 0; the quotes carry the names "sh" and "sz" instead.
    EXPECT_EQ(requests[0].codes[0].market, 1);
    EXPECT_EQ(requests[0].codes[0].code, "600000");
    EXPECT_EQ(requests[0].codes[1].market, 0);
    EXPECT_EQ(requests[0].codes[1].code, "000001");

    // Reply order kept; the unasked 600519 dropped; two records of 600000 give two quotes.
    ASSERT_EQ(quotes->size(), 3u);
    const Quote& sz = (*quotes)[0];
    EXPECT_EQ(sz.market, "sz");
    EXPECT_EQ(sz.code, "000001");
    EXPECT_DOUBLE_EQ(sz.price, 10.26);
    EXPECT_DOUBLE_EQ(sz.prev_close, 10.00);
    EXPECT_DOUBLE_EQ(sz.change_percent, 2.6);
    EXPECT_DOUBLE_EQ(sz.change_amount, 0.26);
    EXPECT_DOUBLE_EQ(sz.open, 10.27);
    EXPECT_DOUBLE_EQ(sz.high, 10.46);
    EXPECT_DOUBLE_EQ(sz.low, 10.06);
    // The record's volume of 4321 is multiplied by 100 on the way to the quote, while the amount
    // is passed on unscaled.
    EXPECT_DOUBLE_EQ(sz.volume, 432'100);
    EXPECT_DOUBLE_EQ(sz.amount, 1048576);
    EXPECT_EQ(sz.source, "tdx-kiln");
    EXPECT_EQ((*quotes)[1].market, "sh");
    EXPECT_DOUBLE_EQ((*quotes)[1].price, 9.03);
    // The offset of +1 puts the previous close above the price: 903 + 1 = 904. The second 600000
    // record has price 904, which tells the two quotes apart.
    EXPECT_DOUBLE_EQ((*quotes)[1].prev_close, 9.04);
    EXPECT_DOUBLE_EQ((*quotes)[2].price, 9.04);
    EXPECT_TRUE(server.wait_closed(1, std::chrono::seconds(5)));  // the connection is dropped after the fetch
}

// A server that closes during setup gives the connect prefix; a bad size or a cut record after a
// good setup gives the quotes prefix. The text behind the prefix is the connection's own.
TEST(TdxQuotesBlocking, FailuresCarryTheirStage) {
    FakeTdxServer setup_cut;
    setup_cut.set_setup_close(0);
    const std::vector<ResolvedAsset> targets{resolve_a_share("600000", Market::Sh)};
    auto a = fetch_tdx_quotes_blocking(targets, {setup_cut.address()});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "TDX连接失败: failed to fill whole buffer");

    FakeTdxServer bad_size;
    bad_size.set_responder([](const FakeTdxRequest&) {
        FakeTdxReply reply;
        reply.packed = 0;
        return reply;
    });
    auto b = fetch_tdx_quotes_blocking(targets, {bad_size.address()});
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "TDX行情失败: 无效大小: 0");

    FakeTdxServer cut_record;
    cut_record.set_responder([](const FakeTdxRequest&) {
        FakeTdxReply reply;
        const std::vector<FakeTdxRecord> one{record(1, "600000", 903, 1)};
        reply.body = fakes::encode_tdx_quotes_body(one);
        // After the 16-byte header and the 4 bytes before the first record, 12 bytes of the record
        // remain. That is enough to start decoding it but not to reach its amount, so the fetch
        // fails and does not return a shorter list.
        reply.cut_after = 16 + 4 + 12;
        return reply;
    });
    auto c = fetch_tdx_quotes_blocking(targets, {cut_record.address()});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "TDX行情失败: record 1 ends before its amount field");
}

// A valid reply without records is a success with an empty list, so callers can tell "nothing
// found" from a failed fetch.
TEST(TdxQuotesBlocking, NoMatchingRecordIsAnEmptyAnswer) {
    FakeTdxServer server;
    server.set_records({});
    const std::vector<ResolvedAsset> targets{resolve_a_share("600000", Market::Sh)};
    auto quotes = fetch_tdx_quotes_blocking(targets, {server.address()});
    ASSERT_TRUE(quotes) << quotes.error();
    EXPECT_TRUE(quotes->empty());
}

}  // namespace
}  // namespace tw::market::tdx
