/*
 * Runs TdxConnection against a scripted server on a real socket and checks what goes out, what is
 * decoded and which error text each failure gives. A test sets up the fake's records or responder,
 * opens a connection, usually through connect_to, and then fetches. The fake's log of requests and
 * connections is read afterwards to see how the traffic was split. Opening has to succeed before a
 * fetch with codes, because it carries the setup exchange, and several tests break exactly that
 * order or that exchange.
 */
#include "market/tdx/tdx_connection.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "fakes/fake_tdx_server.hpp"

namespace tw::market::tdx {
namespace {

using namespace std::chrono_literals;
using fakes::FakeTdxRecord;
using fakes::FakeTdxReply;
using fakes::FakeTdxRequest;
using fakes::FakeTdxServer;

// Prices are in hundredths and the other price fields are offsets from the price. For 903 the
// previous close offset is -903 / 50 = -18, so the decoded previous close is 885 / 100 = 8.85.
FakeTdxRecord record(std::uint8_t market, std::string code, std::int64_t price) {
    FakeTdxRecord r;
    r.market = market;
    r.code = std::move(code);
    r.price = price;
    r.prev_close_offset = -price / 50;  // multi-byte for prices above 3200
    r.open_offset = 5;
    r.high_offset = 130;
    r.low_offset = -90;
    // The reserved and tail values differ in sign and size so that a decoder that skips one
    // wrongly misreads the fields after it.
    r.reserved_a = {4000, -1};
    r.volume = 987'654;
    r.current_volume = 12;
    r.amount = 52'428'800.0f;
    r.reserved_b = {7, 8000, -9, 10};
    for (std::size_t l = 0; l < 5; ++l) {
        const auto i = static_cast<std::int64_t>(l);
        // The last level (i = 4) becomes {-5, 5, 700, 780}; the fetch test checks its first and
        // last value.
        r.levels[l] = {-1 - i, 1 + i, 300 + 100 * i, 500 + 70 * i};
    }
    r.tail_u16 = 0x0102;
    r.tail_varints = {100000, -3, 0, 64};
    r.tail_bytes = {9, 8, 7, 6};
    return r;
}

// EXPECT cannot abort the caller from here, so a failed open still returns a connection and the
// calling test goes on to its own checks.
TdxConnection connect_to(const FakeTdxServer& server, std::chrono::milliseconds timeout = kTdxTimeout) {
    TdxConnection c(server.address(), timeout);
    auto ok = c.open();
    EXPECT_TRUE(ok) << ok.error();
    return c;
}

// The parameter says whether the server compresses its reply bodies; the decoded quotes must be
// the same either way.
class TdxConnectionTest : public ::testing::TestWithParam<bool> {};

TEST_P(TdxConnectionTest, FetchSendsTheSetupAndTheRequestAndDecodesEveryRecord) {
    FakeTdxServer server;
    const std::vector<FakeTdxRecord> records{record(1, "600000", 903), record(0, "000001", 1'150),
                                             record(0, "300750", 18'888)};
    server.set_records(records);
    server.set_compress(GetParam());
    TdxConnection c = connect_to(server);
    ASSERT_TRUE(c.ready());

    // 000001 is asked for in both markets but served only for kMarketSz, so the answer has three
    // quotes and the missing code is no error.
    const std::vector<TdxCode> codes{{kMarketSh, "600000"},
                                     {kMarketSz, "000001"},
                                     {kMarketSz, "300750"},
                                     {kMarketSh, "000001"}};  // the last one is not on the server
    auto quotes = c.fetch_quotes(codes);
    ASSERT_TRUE(quotes) << quotes.error();
    // gtest evaluates the streamed message only when the check fails, so front() is not reached on
    // an empty list.
    EXPECT_TRUE(server.problems().empty()) << server.problems().front();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // This compares with the builder's own output, so it proves that the request is sent
    // unchanged, not that its layout is right.
    EXPECT_EQ(requests[0].raw, build_quotes_request(codes));

    ASSERT_EQ(quotes->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const TdxQuote& q = (*quotes)[i];
        const FakeTdxRecord& r = records[i];
        EXPECT_EQ(q.market, r.market);
        EXPECT_EQ(q.code, r.code);
        EXPECT_DOUBLE_EQ(q.price, static_cast<double>(r.price) / 100);
        EXPECT_DOUBLE_EQ(q.prev_close, static_cast<double>(r.price + r.prev_close_offset) / 100);
        EXPECT_DOUBLE_EQ(q.open, static_cast<double>(r.price + 5) / 100);
        EXPECT_DOUBLE_EQ(q.high, static_cast<double>(r.price + 130) / 100);
        EXPECT_DOUBLE_EQ(q.low, static_cast<double>(r.price - 90) / 100);
        EXPECT_DOUBLE_EQ(q.volume, 987'654);
        // 52,428,800 is 50 * 2^20 and fits a float exactly, so widening it to double loses
        // nothing.
        EXPECT_DOUBLE_EQ(q.amount, 52'428'800);
        // Level prices are still raw offsets at this stage: -5 is neither added to the price nor
        // divided by 100.
        EXPECT_EQ(q.levels[4].bid_price, -5);
        EXPECT_EQ(q.levels[4].ask_volume, 780);
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndZlib, TdxConnectionTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "zlib" : "plain"; });

// A request holds at most 80 codes here, so 200 codes go out as 80, 80 and 40, and the third
// starts at index 160, which is code 600160.
TEST(TdxConnection, LargeBatchesGoAsSeveralRequestsOnOneConnection) {
    FakeTdxServer server;
    std::vector<FakeTdxRecord> records;
    std::vector<TdxCode> codes;
    for (int i = 0; i < 200; ++i) {
        std::string code = std::to_string(600000 + i);
        records.push_back(record(kMarketSh, code, 1000 + i));
        codes.push_back({kMarketSh, code});
    }
    server.set_records(records);
    server.set_compress(true);
    TdxConnection c = connect_to(server);
    auto quotes = c.fetch_quotes(codes);
    ASSERT_TRUE(quotes) << quotes.error();
    ASSERT_EQ(quotes->size(), 200u);
    // The partial answers must be joined in request order for the indexes to line up.
    for (std::size_t i = 0; i < 200; ++i) EXPECT_EQ((*quotes)[i].code, codes[i].code);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].codes.size(), 80u);
    EXPECT_EQ(requests[1].codes.size(), 80u);
    EXPECT_EQ(requests[2].codes.size(), 40u);
    EXPECT_EQ(requests[2].codes.front().code, "600160");
    for (const auto& r : requests) EXPECT_EQ(r.connection, 1u);
    EXPECT_EQ(server.connections().size(), 1u);
}

// The connection is never opened, yet the call succeeds: an empty list is answered before the
// check that fails in CallsBeforeOpenFail.
TEST(TdxConnection, NoCodesMeansNoIo) {
    TdxConnection c("127.0.0.1:1");
    auto quotes = c.fetch_quotes({});
    ASSERT_TRUE(quotes);
    EXPECT_TRUE(quotes->empty());
}

TEST(TdxConnection, CallsBeforeOpenFail) {
    TdxConnection c("127.0.0.1:1");
    EXPECT_FALSE(c.ready());
    const std::vector<TdxCode> codes{{kMarketSh, "600000"}};
    EXPECT_EQ(c.fetch_quotes(codes).error(), "请先 connect()");
    EXPECT_EQ(c.exchange(build_quotes_request(codes)).error(), "请先 connect()");
    EXPECT_EQ(c.send_setup(setup_packets()[0]).error(), "未连接");
}

// The first socket must be closed by the second open, and the fetch must then arrive on the
// server's connection 2.
TEST(TdxConnection, OpeningAgainReplacesTheSocket) {
    FakeTdxServer server;
    server.set_records({record(1, "600000", 903)});
    TdxConnection c = connect_to(server);
    ASSERT_TRUE(c.open());
    // The server notices the close on its own time, hence a wait and not an immediate check.
    ASSERT_TRUE(server.wait_closed(1, 5s));
    const std::vector<TdxCode> codes{{kMarketSh, "600000"}};
    auto quotes = c.fetch_quotes(codes);
    ASSERT_TRUE(quotes) << quotes.error();
    EXPECT_EQ(quotes->size(), 1u);
    EXPECT_EQ(server.requests().at(0).connection, 2u);
}

TEST(TdxConnection, DroppingTheConnectionClosesTheSocket) {
    FakeTdxServer server;
    { TdxConnection c = connect_to(server); }
    EXPECT_TRUE(server.wait_closed(1, 5s));
}

// Opening fails at three stages in turn: connecting, resolving the name, and the setup exchange
// after a successful connect.
TEST(TdxConnection, OpenFailures) {
    // A port that was just free: connecting to it is refused.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the kernel pick a free one, which getsockname then reads back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(probe);
    TdxConnection refused("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    auto r = refused.open();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Connection refused");
    EXPECT_FALSE(refused.ready());

    TdxConnection unresolved("no-such-host.invalid:7709");
    auto u = unresolved.open();
    ASSERT_FALSE(u);
    // The resolver's wording depends on the system, so only the presence of a text is checked.
    EXPECT_FALSE(u.error().empty());

    FakeTdxServer server;
    server.set_setup_close(1);
    TdxConnection cut(server.address());
    auto s = cut.open();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "failed to fill whole buffer");
    // The TCP connect worked here, but a connection whose setup failed must not count as ready,
    // and a fetch on it fails as if it had never been opened.
    EXPECT_FALSE(cut.ready());
    const std::vector<TdxCode> codes{{kMarketSh, "600000"}};
    EXPECT_EQ(cut.fetch_quotes(codes).error(), "请先 connect()");
}

// The 2 s bound lies between the 200 ms timeout and the 3 s stall, so passing it shows that the
// timeout ended the wait and not the late reply.
TEST(TdxConnection, StalledServerHitsTheSocketTimeout) {
    FakeTdxServer server;
    server.set_responder([](const FakeTdxRequest&) {
        FakeTdxReply reply;
        reply.stall = 3s;
        return reply;
    });
    TdxConnection c = connect_to(server, 200ms);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<TdxCode> codes{{kMarketSh, "600000"}};
    auto quotes = c.fetch_quotes(codes);
    ASSERT_FALSE(quotes);
    // This is the system's text for EAGAIN, which a blocking socket read returns when its receive
    // timeout runs out.
    EXPECT_EQ(quotes.error(), "Resource temporarily unavailable");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    FakeTdxServer setup_stall;
    // The stall now falls inside the setup exchange, so open() itself has to time out.
    setup_stall.set_setup_stall(2, 3s);
    TdxConnection s(setup_stall.address(), 200ms);
    auto opened = s.open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Resource temporarily unavailable");
}

// Each case spoils one thing in an otherwise valid two-record reply and names the exact error
// expected. Cases run against a fresh server, so none inherits the connection of another.
TEST(TdxConnection, MalformedRepliesFail) {
    const std::vector<FakeTdxRecord> two{record(1, "600000", 903), record(0, "000001", 1'150)};
    const Bytes body = fakes::encode_tdx_quotes_body(two);
    const Bytes packed = fakes::zlib_compress(body);
    struct Case {
        std::string what;
        FakeTdxReply reply;
        std::string error;
    };
    std::vector<Case> cases;
    {
        FakeTdxReply r;
        r.body = body;
        r.packed = 0;
        cases.push_back({"packed length 0", r, "无效大小: 0"});
    }
    {
        FakeTdxReply r;
        r.body = body;
        // Ten bytes are fewer than the 16 of the reply header, so the read fails before any size
        // is known.
        r.cut_after = 10;
        cases.push_back({"header cut", r, "failed to fill whole buffer"});
    }
    {
        FakeTdxReply r;
        r.body = body;
        // zlib wants the first two bytes, read as a big-endian number, to be a multiple of 31;
        // 0x3333 is 13107, which leaves 25.
        r.wire_body = Bytes(40, 0x33);
        r.unpacked = 300;
        cases.push_back({"not zlib", r, "incorrect header check"});
    }
    {
        FakeTdxReply r;
        r.body = body;
        r.wire_body = packed;
        // The stream itself is valid but inflates to one byte more than announced, so the
        // announced size must act as a hard limit.
        r.unpacked = static_cast<std::uint16_t>(body.size() - 1);
        cases.push_back({"inflates past the header's size", r,
                         "inflated body exceeds the announced " + std::to_string(body.size() - 1) + " bytes"});
    }
    {
        FakeTdxReply r;
        r.body = body;
        r.compress = true;
        // The header arrives whole and the compressed stream lacks its last 6 bytes.
        r.cut_after = 16 + packed.size() - 6;
        cases.push_back({"zlib body cut", r, "zlib stream ends early"});
    }
    {
        FakeTdxReply r;
        r.body = body;
        r.cut_after = 16 + 4 + 9 + 5;  // the first record ends before its amount
        cases.push_back({"record cut", r, "record 1 ends before its amount field"});
    }
    for (const auto& c : cases) {
        FakeTdxServer server;
        server.set_responder([&](const FakeTdxRequest&) { return c.reply; });
        TdxConnection conn = connect_to(server);
        const std::vector<TdxCode> codes{{kMarketSh, "600000"}, {kMarketSz, "000001"}};
        auto quotes = conn.fetch_quotes(codes);
        ASSERT_FALSE(quotes) << c.what;
        EXPECT_EQ(quotes.error(), c.error) << c.what;
    }
}

// A short plain body is no error in itself. A remainder too small to begin a record ends the list
// quietly, while a record cut further in fails, as the "record cut" case shows.
TEST(TdxConnection, BodyCutShortIsUsedAsFarAsItCame) {
    const std::vector<FakeTdxRecord> two{record(1, "600000", 903), record(0, "000001", 1'150)};
    // Encoding the first record alone gives the offset at which the second one starts.
    const Bytes one = fakes::encode_tdx_quotes_body(std::span(two).first(1));
    FakeTdxServer server;
    server.set_responder([&](const FakeTdxRequest&) {
        FakeTdxReply r;
        r.body = fakes::encode_tdx_quotes_body(two);
        r.cut_after = 16 + one.size() + 5;  // the second record has fewer than 9 bytes
        return r;
    });
    TdxConnection c = connect_to(server);
    const std::vector<TdxCode> codes{{kMarketSh, "600000"}, {kMarketSz, "000001"}};
    auto quotes = c.fetch_quotes(codes);
    ASSERT_TRUE(quotes) << quotes.error();
    ASSERT_EQ(quotes->size(), 1u);
    EXPECT_EQ((*quotes)[0].code, "600000");
}

}  // namespace
}  // namespace tw::market::tdx
