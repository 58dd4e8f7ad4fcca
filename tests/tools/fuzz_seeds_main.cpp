// Writes the seed corpus of every fuzz target from the test fakes' canned replies:
//   tidewell-fuzz-seeds <fuzz folder>   ->   <fuzz folder>/<target>/corpus/<seed>
// Seeds are small: the fuzzer grows them, and the test suite replays every one.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/etf_fake_sources.hpp"
#include "fakes/fake_tdx_server.hpp"
#include "fakes/financials_fake.hpp"
#include "fakes/kline_fakes.hpp"
#include "fakes/quote_fakes.hpp"
#include "fakes/search_fakes.hpp"
#include "fakes/xlsx_writer.hpp"

namespace fs = std::filesystem;
namespace tt = tw::test;
namespace tf = tw::fakes;

namespace {

// Set by main from its argument before the first seed is written. Each path that seed builds
// starts here, so no seeder may run earlier.
fs::path root;

// Bytes may be a string or a byte vector: it needs data() and size(), and its elements must be one
// byte wide, because size() is passed on as the number of chars to write. The file lands at
// root/target/corpus/name. Writing the same name twice for one target replaces the first seed, so
// names must differ within a target.
template <class Bytes>
void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    const fs::path dir = root / target / "corpus";
    // Does nothing when the folder is already there, so each seed can ask for it and no seeder has
    // to prepare its target. A folder that can't be made throws and ends the program.
    fs::create_directories(dir);
    // Binary mode keeps the bytes as they are. In text mode some platforms would rewrite newlines,
    // which would spoil compressed and length-prefixed seeds.
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Market, code and price come from the caller; the other values are the same in each record, so
// seeds differ by what the caller passes and by how the records are packed.
tf::FakeTdxRecord tdx_record(std::uint8_t market, std::string code, std::int64_t price) {
    tf::FakeTdxRecord r;
    r.market = market;
    r.code = std::move(code);
    r.price = price;
    r.prev_close_offset = -12, r.open_offset = 3, r.high_offset = 20, r.low_offset = -30;
    r.volume = 123456, r.current_volume = 100, r.amount = 2.5e8f;
    // Level i gets the offsets -(i + 1) and i + 1: -1 and 1 for the first, -5 and 5 for the fifth.
    // The cast comes before the minus sign because i is unsigned and negating it directly would
    // wrap to a huge number.
    for (std::size_t i = 0; i < 5; ++i)
        r.levels[i] = {-static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(i + 1), 100, 200};
    return r;
}

void tdx_seeds() {
    // The last record has a negative price, so the encoded body holds a negative number in that
    // field as well as positive ones.
    const std::vector<tf::FakeTdxRecord> records = {tdx_record(1, "600519", 168800), tdx_record(0, "000001", 987),
                                                    tdx_record(0, "159915", -5)};
    const auto body = tf::encode_tdx_quotes_body(records);
    // The packet takes two 16-bit lengths: the body as sent, then the body once unpacked. A plain
    // body passes n for both, while the zlib seed below passes the packed size first and n second.
    // Bodies must stay below 65536 bytes or the cast would cut the length.
    const auto n = static_cast<std::uint16_t>(body.size());
    seed("tdx_reply", "plain-three-records", tf::tdx_reply_packet(body, n, n));
    const auto packed = tf::zlib_compress(body);
    seed("tdx_reply", "zlib-three-records", tf::tdx_reply_packet(packed, static_cast<std::uint16_t>(packed.size()), n));
    // One record is encoded with a count of 2, so a parser that trusts the count runs out of bytes
    // after the first record.
    const auto one = tf::encode_tdx_quotes_body(std::span(records).first(1), 2);
    seed("tdx_reply", "count-above-records",
         tf::tdx_reply_packet(one, static_cast<std::uint16_t>(one.size()), static_cast<std::uint16_t>(one.size())));
    seed("tdx_reply", "empty-body", tf::tdx_reply_packet({}, 0, 0));
}

void quote_seeds() {
    const std::vector<tt::FakeSecurity> all = {tt::moutai(),   tt::ping_an(),    tt::csi300_etf(),
                                               tt::nuosi_bj(), tt::tencent_hk(), tt::apple_us()};
    // The Tencent and Sina replies are plain runs of statements, so they grow as one text each.
    // The Eastmoney reply wraps its rows, so those are kept in a list until all six are known.
    std::string tencent, sina;
    std::vector<std::string> rows;
    for (const auto& s : all) {
        tencent += tt::tencent_statement(s.tencent_request_id(), tt::tencent_fields(s));
        sina += tt::sina_statement(s.sina_id(), tt::sina_fields(s));
        rows.push_back(tt::eastmoney_row(s));
    }
    // The conversion to GBK is done once on the joined text. The Eastmoney and Yahoo seeds below
    // are written without it.
    seed("tencent_quotes", "six-markets", tt::to_gbk(tencent));
    seed("tencent_quotes", "one-and-no-match",
         tt::to_gbk(tt::tencent_statement("sz000001", tt::tencent_fields(tt::ping_an())) + "v_pv_none_match=\"1\";\n"));
    seed("sina_quotes", "six-markets", tt::to_gbk(sina));
    // A full statement is followed by one with nothing between its quotes, so a reader meets both
    // a usable and an empty value in one reply.
    seed("sina_quotes", "one-and-empty",
         tt::to_gbk(tt::sina_statement("sh600519", tt::sina_fields(tt::moutai())) + "var hq_str_sz000001=\"\";\n"));
    seed("eastmoney_quotes", "six-markets", tt::eastmoney_reply(rows));
    seed("eastmoney_quotes", "empty-diff", tt::eastmoney_reply({}));
    seed("yahoo_quotes", "apple", tt::yahoo_chart_reply(tt::apple_us()));
}

void kline_seeds() {
    // The same six bars are written in the row format of each provider below, so these seeds
    // differ in layout and not in their source data.
    const auto bars = tt::fake_bars(6);
    seed("kline", "eastmoney-klines-sh", tt::eastmoney_reply("1.600519", "klines", tt::eastmoney_rows(bars)));
    seed("kline", "eastmoney-klines-hk", tt::eastmoney_reply("116.00700", "klines", tt::eastmoney_rows(bars)));
    auto trends = tt::eastmoney_trend_rows();
    // Leaves exactly eight rows however many the fake returns, which keeps the seed small. The
    // minute rows below are cut the same way.
    trends.resize(8);
    seed("kline", "eastmoney-trends-sh", tt::eastmoney_reply("1.600519", "trends", trends));
    auto minute = tt::tencent_minute_rows();
    minute.resize(8);
    seed("kline", "tencent-minute-sh", tt::tencent_minute_reply("sh600519", "20240115", tw::Json(minute)));
    seed("kline", "tencent-qfqday-sh", tt::tencent_kline_reply("sh600519", "qfqday", tt::tencent_rows(bars, false)));
    seed("kline", "tencent-week-us", tt::tencent_kline_reply("usAAPL.OQ", "week", tt::tencent_rows(bars, true)));
    seed("kline", "yahoo-aapl", tt::yahoo_chart_reply("AAPL", bars));
}

void search_seeds() {
    seed("suggest", "mixed-markets", tt::suggest_body_mixed());
    seed("suggest", "empty-data", tt::suggest_body_empty());
    // Here the record is an array of values by position instead of an object with keys, and it
    // ends in two nulls.
    seed(
        "suggest", "array-record",
        std::string(
            R"({"QuotationCodeTable":{"Data":[["600519","贵州茅台","GZMT","AStock","1.600519","沪A","1",null,null]]}})"));
}

// Each seed is a content type line, a newline and then the raw body, so one file carries both the
// label and the bytes to decode. A new seed has to keep that layout.
void charset_seeds() {
    seed("charset", "gbk-labelled", "text/html; charset=GBK\n" + tt::to_gbk("v_sh600519=\"1~贵州茅台~600519\";"));
    seed("charset", "gbk-unlabelled", "text/html\n" + tt::to_gbk("var hq_str_sh600519=\"贵州茅台,1688.00\";"));
    seed("charset", "utf8-quoted-label", std::string("application/json; charset=\"utf-8\"\n{\"name\":\"平安银行\"}"));
    // The label says gbk but the body opens with the UTF-16 little-endian mark FF FE, so label and
    // mark disagree. The length is passed because the body holds zero bytes, at which a string
    // built from the bare literal would stop. The literal is split before A because A is a hex
    // digit and would be taken into the \xfe escape.
    seed("charset", "utf16le-bom",
         std::string("text/plain; charset=gbk\n\xff\xfe"
                     "A\0B\0",
                     29));
    // Two characters of four bytes each, with a digit byte (0x30 to 0x39) in second and fourth
    // place.
    seed("charset", "gb18030-four-byte", std::string("text/plain;charset=gb18030\n\x81\x30\x81\x30\x95\x32\x82\x36"));
    seed("charset", "big5", std::string("text/html; charset=big5\n\xa4\xa4\xa4\xe5"));
    // Three kinds of damage: C3 is followed by 28, which is no continuation byte; E2 82 lacks its
    // third byte; F0 9F 98 is cut off by the end of the input.
    seed("charset", "invalid-utf8", std::string("text/plain; charset=utf-8\n\xc3\x28\xe2\x82\xf0\x9f\x98"));
}

void zip_seeds() {
    using tw::util::ZipMethod;
    const std::string text = "<sst><si><t>Name</t></si><si><t>Ticker &amp; more</t></si></sst>";
    // The same text is stored once per method, so these archives differ in compression and not in
    // content. The seed name travels with its method in the pair.
    for (auto [method, name] :
         {std::pair{ZipMethod::stored, "stored"}, std::pair{ZipMethod::deflate, "deflate"},
          std::pair{ZipMethod::bzip2, "bzip2"}, std::pair{ZipMethod::xz, "xz"}, std::pair{ZipMethod::zstd, "zstd"}}) {
        seed("zip_reader", std::string("one-entry-") + name, tf::build_zip({{"xl/sharedStrings.xml", text, method}}));
    }
    seed("zip_reader", "zip64-two-entries",
         tf::build_zip({{"a.txt", "alpha", ZipMethod::stored}, {"b.txt", text, ZipMethod::deflate}}, true));
    tf::ZipSpec wrong_size{"a.txt", "alpha", ZipMethod::deflate};
    // The entry declares 2 bytes while its content, "alpha", has 5, so unpacking yields more than
    // was announced.
    wrong_size.declared_size = 2;
    seed("zip_reader", "declared-size-short", tf::build_zip({wrong_size}));

    seed("xlsx_workbook", "spy-deflate", tf::build_spy_workbook(3));
    seed("xlsx_workbook", "spy-stored", tf::build_spy_workbook(3, ZipMethod::stored));
    const auto [shared, sheet] = tf::xlsx_parts(tf::spy_sheet_rows(tf::sample_holdings(3)));
    // The sheet target takes both XML parts in one file, split by a zero byte, which can't occur
    // in XML text. It is built as a string of length one because adding the literal "\0" would
    // append nothing.
    seed("xlsx_sheet", "spy-three-holdings", shared + std::string(1, '\0') + sheet);
}

void etf_seeds() {
    seed("fund_pages", "eastmoney-scale", tf::eastmoney_scale_page());
    seed("fund_pages", "eastmoney-fees", tf::eastmoney_fee_page());
    seed("fund_pages", "eastmoney-holdings", tf::eastmoney_holdings_page(3));
    seed("fund_pages", "issuer-page", tf::ssga_fund_page(false));
    seed("fund_pages", "issuer-page-entity-quotes", tf::ssga_fund_page(true));
    seed("etf_json", "nav", tf::eastmoney_nav_json());
    seed("etf_json", "quote", tf::eastmoney_quote_json("510300"));
}

void financial_seeds() {
    using tt::FinPart;
    // All parts go to one target, so the names must stay distinct. A part without a pair here gets
    // no seed.
    for (auto [part, name] :
         {std::pair{FinPart::BalanceSheet, "sina-balance-sheet"},
          std::pair{FinPart::IncomeStatement, "sina-income-statement"}, std::pair{FinPart::CashFlow, "sina-cash-flow"},
          std::pair{FinPart::SinaIndicators, "sina-indicators"}, std::pair{FinPart::Indicators, "eastmoney-indicators"},
          std::pair{FinPart::Valuation, "eastmoney-valuation"}, std::pair{FinPart::Dividends, "eastmoney-dividends"},
          std::pair{FinPart::Financials, "eastmoney-financial-rows"}}) {
        seed("financials", name, tt::FinancialsFake::canned_body(part));
    }
}

void command_seeds() {
    // Stops inside the open cmd string. Each message therefore goes on with the command name,
    // closes the quote, adds args and ends with the brace that closes the whole object.
    const std::string head = R"({"v":1,"token":"t","cmd":")";
    tw::Json asset;
    to_json(asset, tt::asset_key(tt::moutai()));
    tw::Json us;
    to_json(us, tt::asset_key(tt::apple_us(), false));
    const std::vector<std::pair<std::string, std::string>> messages = {
        {"quotes-by-code", head + R"(fetch_quotes","args":{"codes":["600519","sz000001"],"source":"auto"}})"},
        {"quotes-by-asset",
         head + R"(fetch_asset_quotes","args":{"assets":[)" + asset.dump() + "," + us.dump() + "]}}"},
        {"kline-asset", head + R"(fetch_asset_kline","args":{"asset":)" + asset.dump() + R"(,"period":"day"}})"},
        {"search",
         head + R"(search_stocks","args":{"args":{"q":"mt","limit":5,"markets":["sh","us"],"traceId":"x"}}})"},
        {"alert", head + R"(send_alert_notification","args":{"title":"t","body":"b","focusOnClick":true,)"
                         R"("navigation":{"ownerUserId":"u","code":"600519","name":"n","market":"sh","price":1.5,)"
                         R"("changePercent":null,"triggeredAt":"2024-01-05T15:00:00+08:00"}}})"},
        {"auth", head + R"(auth_request","args":{"args":{"path":"/api/auth/me","method":"GET","body":{"a":[1,2]},)"
                        R"("accessToken":"tok"}}})"},
        {"financials-periods",
         head + R"(fetch_financial_reports","args":{"code":"600519","market":"sh","periods":8}})"},
        {"bytes-payload", head + R"(set_window_alpha","args":{"__bytes":"AAEC/w=="}})"},
        {"window", head + R"(set_ticker_window","args":{"visible":true,"x":1.5,"y":null}})"},
    };
    for (const auto& [name, text] : messages) seed("command_args", name, text);
}

}  // namespace

// Any argument count but one prints the usage and returns 2 before a file is touched.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <fuzz folder>\n", argv[0]);
        return 2;
    }
    root = argv[1];
    // The seeders write to separate targets, so their order is free. Nothing is deleted first: a
    // seed that has been renamed leaves its old file in the corpus.
    tdx_seeds();
    quote_seeds();
    kline_seeds();
    search_seeds();
    charset_seeds();
    zip_seeds();
    etf_seeds();
    financial_seeds();
    command_seeds();
    return 0;
}
