/*
 * Covers the helpers around provider quotes: numbers from text or JSON, volume units, price
 * changes, missing day values, request ids, and the splitting of replies into statements and
 * fields. Each helper is tested in isolation with literal input. Unusable numbers come back as
 * nullopt and missing day values as NaN, which keeps them apart from a real 0. The last test fixes
 * the JSON layout of a search suggestion.
 */
#include "market/quote_helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "market/search_records.hpp"
#include "util/json_dump.hpp"

namespace {

using namespace tw::market;
using tw::Json;

TEST(ParseNumericText, Grammar) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // The whole trimmed text must be one decimal number with a finite result. Underflow is
    // accepted and keeps the sign, so 1e-400 is 0.0 and -1e-400 is -0.0, while 1e309 is past the
    // double range of about 1.8e308 and is refused. A zero mantissa stays zero despite a huge
    // exponent. Names such as nan and inf, digit grouping and non-ASCII digits are refused.
    const Case cases[] = {
        {" 12.5 ", 12.5},
        {"\u300012.5\t", 12.5},
        {"7", 7.0},
        {"-3", -3.0},
        {"+3", 3.0},
        {"1e3", 1000.0},
        {"1E-2", 0.01},
        {"2.5e+1", 25.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"-0.0", -0.0},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"0e999999999999", 0.0},
        {"0.000000000000000000000000000000000000000000001e-300", 0.0},
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        {"1e309", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"inf", std::nullopt},
        {"-inf", std::nullopt},
        {"NaN", std::nullopt},
        {"nan", std::nullopt},
        {"infinity", std::nullopt},
        {"1,234", std::nullopt},
        {"5%", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"0x10", std::nullopt},
        {"1 2", std::nullopt},
        {"١٢", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = parse_numeric_text(c.text);
        ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
        if (v) {
            EXPECT_EQ(*v, *c.value) << c.text;
            // 0.0 == -0.0 is true, so the sign needs a check of its own.
            EXPECT_EQ(std::signbit(*v), std::signbit(*c.value)) << c.text;
        }
    }
    // A long digit string beyond the double range is infinite, hence refused; a tiny one is zero.
    EXPECT_FALSE(parse_numeric_text(std::string(400, '9')));
    EXPECT_EQ(parse_numeric_text("0." + std::string(400, '0') + "1"), 0.0);
}

TEST(JsonF64, ValueKinds) {
    EXPECT_EQ(json_f64(Json(7)), 7.0);
    EXPECT_EQ(json_f64(Json(-7)), -7.0);
    // The largest 64-bit value has no exact double; both sides round to 2 to the power 64.
    EXPECT_EQ(json_f64(Json(std::uint64_t{18446744073709551615ull})), 18446744073709551615.0);
    EXPECT_EQ(json_f64(Json(2.5)), 2.5);
    EXPECT_EQ(json_f64(Json(" 12.5 ")), 12.5);
    EXPECT_FALSE(json_f64(Json("inf")));
    EXPECT_FALSE(json_f64(Json(std::numeric_limits<double>::infinity())));
    EXPECT_FALSE(json_f64(Json(nullptr)));
    EXPECT_FALSE(json_f64(Json(true)));
    EXPECT_FALSE(json_f64(Json::array({1})));
    EXPECT_FALSE(json_f64(Json::object()));
    // The cast picks the pointer overload. A null pointer gives no value, so the result of
    // json_member can be passed straight in even when the key is missing.
    EXPECT_FALSE(json_f64(static_cast<const Json*>(nullptr)));

    const Json obj = Json::parse(R"({"f43":1234,"f44":"-","f45":"5.5"})");
    EXPECT_EQ(json_f64(json_member(obj, "f43")), 1234.0);
    EXPECT_FALSE(json_f64(json_member(obj, "f44")));
    EXPECT_EQ(json_f64(json_member(obj, "f45")), 5.5);
    EXPECT_FALSE(json_f64(json_member(obj, "missing")));
    EXPECT_EQ(json_member(Json::array({1}), "f43"), nullptr);
}

TEST(VolumeInShares, LotsOnlyForAShares) {
    const AssetKey sh_stock = resolve_a_share("600000", Market::Sh).asset;
    const AssetKey sz_fund = resolve_a_share("159915", Market::Sz).asset;
    AssetKey hk{"hk", "00700", "stock", std::nullopt, "HKD", ProviderIds{"116.00700", std::nullopt, std::nullopt}};
    AssetKey odd = sh_stock;
    // An A-share market alone is not enough: with this type the volume stays as given.
    odd.instrument_type = "bond";
    // The flag says that the count is in lots of 100 shares, so 1200 lots make 120000 shares.
    EXPECT_EQ(volume_in_shares(sh_stock, 1200, true), 120000);
    EXPECT_EQ(volume_in_shares(sz_fund, 1200, true), 120000);
    EXPECT_EQ(volume_in_shares(hk, 1200, true), 1200);
    EXPECT_EQ(volume_in_shares(sh_stock, 1200, false), 1200);
    EXPECT_EQ(volume_in_shares(odd, 1200, true), 1200);
}

TEST(DerivedChange, RoundsHalfAwayFromZeroToTwoDecimals) {
    struct Case {
        double price, prev;
        double percent, amount;
    };
    // For 100.125 against 100 the difference is 0.125 and so is the percentage, and both round to
    // 0.13. The mirrored 99.875 gives -0.13, where rounding halves upward would give -0.12.
    const Case cases[] = {
        {9.87, 10, -1.3, -0.13},  {10.13, 10, 1.3, 0.13},     {10, 10, 0, 0},
        {1.125, 1, 12.5, 0.13},  // exact halves: 12.5 cents rounds to 13
        {0.875, 1, -12.5, -0.13}, {100.125, 100, 0.13, 0.13}, {99.875, 100, -0.13, -0.13},
    };
    for (const auto& c : cases) {
        const auto d = derived_change(c.price, c.prev);
        EXPECT_DOUBLE_EQ(d.change_percent, c.percent) << c.price << "/" << c.prev;
        EXPECT_DOUBLE_EQ(d.change_amount, c.amount) << c.price << "/" << c.prev;
    }
}

// A source writes 0 for a day value it has not got; without a positive previous close a 0 is left as it is.
TEST(MissingDayValues, ZeroBesideAPositivePreviousClose) {
    struct Case {
        double prev_close, open, high, low;
        bool open_missing, high_missing, low_missing;
    };
    // Each field is judged by itself, so one 0 does not affect the other two.
    const Case cases[] = {
        {10, 0, 0, 0, true, true, true},           {10, 0, 10.5, 9.5, true, false, false},
        {10, 9.9, 0, 9.5, false, true, false},     {10, 9.9, 10.5, 0, false, false, true},
        {10, 9.9, 10.5, 9.5, false, false, false}, {0, 0, 0, 0, false, false, false},
    };
    for (const Case& c : cases) {
        Quote q;
        q.price = 10;
        q.prev_close = c.prev_close;
        q.open = c.open;
        q.high = c.high;
        q.low = c.low;
        mark_missing_day_values(q);
        // NaN marks a missing value and is unequal to itself, hence isnan instead of a comparison.
        EXPECT_EQ(std::isnan(q.open), c.open_missing) << c.prev_close << " " << c.open;
        EXPECT_EQ(std::isnan(q.high), c.high_missing) << c.prev_close << " " << c.high;
        EXPECT_EQ(std::isnan(q.low), c.low_missing) << c.prev_close << " " << c.low;
        EXPECT_EQ(q.price, 10);
    }
}

TEST(CollectProviderIds, TencentUsAndFirstMissingId) {
    ResolvedAsset us{
        "AAPL",
        AssetKey{"us", "AAPL", "stock", std::nullopt, "USD", ProviderIds{"105.AAPL", std::nullopt, std::nullopt}},
        Market::Us};
    const ResolvedAsset sh = resolve_a_share("600519", Market::Sh);
    const std::vector<ResolvedAsset> batch = {us, sh};
    // The US key has no Tencent id, yet the batch gets r_us plus the symbol, while the Sina lookup
    // fails for the same key.
    EXPECT_EQ(collect_provider_ids(batch, Provider::Tencent), (std::vector<std::string>{"r_usAAPL", "sh600519"}));
    EXPECT_EQ(collect_provider_ids(batch, Provider::Eastmoney), (std::vector<std::string>{"105.AAPL", "1.600519"}));
    EXPECT_EQ(collect_provider_ids(batch, Provider::Sina).error(),
              "missing provider id: market=us symbol=AAPL source=Sina purpose=Quote");
    // The Sina id of the first entry can be derived, so the search goes on to the second. One
    // missing id fails the whole batch instead of dropping that entry.
    const std::vector<ResolvedAsset> second_missing = {sh, us};
    EXPECT_EQ(collect_provider_ids(second_missing, Provider::Sina).error(),
              "missing provider id: market=us symbol=AAPL source=Sina purpose=Quote");
    EXPECT_TRUE(collect_provider_ids({}, Provider::Eastmoney)->empty());
}

TEST(ReadStatements, NamesValuesAndSkippedPieces) {
    const auto st = read_statements("v_a=\"1~2~\";\nv_b=\"\";\n");
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0], (Statement{"v_a", "1~2~"}));
    EXPECT_EQ(st[1], (Statement{"v_b", ""}));

    // Pieces end at a semicolon. Each is cut at its first =, so the one in b=c stays in the value,
    // and then spaces and runs of quotes at the ends are removed. Empty pieces and noeq, which has
    // no =, are skipped, and the last piece needs neither a semicolon nor a closing quote.
    const auto more = read_statements(" var hq_str_sh600000 = \"\"a,b=c,\"\" ;;noeq; x= y ;last=\"z");
    ASSERT_EQ(more.size(), 3u);
    EXPECT_EQ(more[0], (Statement{"var hq_str_sh600000", "a,b=c,"}));
    EXPECT_EQ(more[1], (Statement{"x", "y"}));
    EXPECT_EQ(more[2], (Statement{"last", "z"}));
    EXPECT_TRUE(read_statements("").empty());
    EXPECT_EQ(read_statements("a=\"")[0].value, "");
    EXPECT_EQ(read_statements("a=\"x\"y\"")[0].value, "x\"y");
}

TEST(SplitFields, KeepsEmptyFields) {
    // There is one field more than there are separators, so the index of a field does not shift
    // when earlier ones are empty.
    EXPECT_EQ(split_fields("1~2~", '~'), (std::vector<std::string_view>{"1", "2", ""}));
    EXPECT_EQ(split_fields("", ','), (std::vector<std::string_view>{""}));
    EXPECT_EQ(split_fields(",,", ','), (std::vector<std::string_view>{"", "", ""}));
    EXPECT_EQ(split_fields("a", ','), (std::vector<std::string_view>{"a"}));
}

TEST(SearchSuggestion, WritesEveryKeyInOrder) {
    // initials is left out of the initializer and stays unset, which the expected text shows as
    // null.
    SearchSuggestion s{"600000", "浦发银行",   "sh",  "600000",
                       "stock",  std::nullopt, "CNY", resolve_a_share("600000", Market::Sh).asset.provider_ids,
                       "pfyh"};
    EXPECT_EQ(tw::util::dump_json(Json(s)),
              R"({"code":"600000","name":"浦发银行","market":"sh","symbol":"600000","instrumentType":"stock",)"
              R"("venue":null,"currency":"CNY","providerIds":{"eastmoney":"1.600000","tencent":{"quote":"sh600000",)"
              R"("kline":"sh600000"},"sina":"sh600000"},"pinyin":"pfyh","initials":null})");
    s.pinyin.reset();
    s.venue = "SSE";
    const Json j = s;
    EXPECT_TRUE(j["pinyin"].is_null());
    EXPECT_EQ(j["venue"], "SSE");
}

}  // namespace
