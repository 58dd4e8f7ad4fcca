/*
 * Checks how raw search suggestions become records with a market, code, instrument type, venue,
 * currency and the ids used by each provider. Items that break a rule are left out without an
 * error, so most cases look at whether the result is empty. Tests build an item with a helper,
 * change single fields where needed and send it through map_suggest_items; the table of Tencent
 * exchange suffixes is also tested directly. The last test covers the limit and the market filter
 * over a longer list.
 */
#include "market/search/suggest_mapping.hpp"

#include <gtest/gtest.h>

#include "util/json_dump.hpp"

namespace {

using namespace tw::market;
using Markets = std::optional<std::vector<std::string>>;

// The name ends in a blank, which the full JSON check expects to find unchanged. Fields not set
// here, such as security_type, type_us and jys, keep their defaults until a test fills them.
SuggestItem item(std::string code, std::string classify, std::string quote_id, std::string type_name = "沪A") {
    SuggestItem i;
    i.code = std::move(code);
    i.name = "名称 ";
    i.pinyin = "PY";
    i.classify = std::move(classify);
    i.quote_id = std::move(quote_id);
    i.security_type_name = std::move(type_name);
    return i;
}

// Maps one item with a limit that cannot cut it off, so an empty result means the item was skipped
// or filtered. Callers that use at(0) get an exception instead of an invalid read in that case.
std::vector<SearchSuggestion> map_one(SuggestItem i, Markets markets = std::nullopt) {
    return map_suggest_items({std::move(i)}, 20, markets);
}

TEST(SuggestMapping, AShareStockWritesEveryKey) {
    // The code is trimmed before it is compared with the part of the quote id after the dot, and
    // prefix 1 makes the market sh.
    auto out = map_one(item(" 600519 ", "AStock", "1.600519"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(tw::util::dump_json(tw::Json(out[0])),
              R"({"code":"600519","name":"名称 ","market":"sh","symbol":"600519","instrumentType":"stock",)"
              R"("venue":null,"currency":"CNY","providerIds":{"eastmoney":"1.600519","tencent":)"
              R"({"quote":"sh600519","kline":"sh600519"},"sina":"sh600519"},"pinyin":"PY","initials":null})");
}

TEST(SuggestMapping, MarketCodeAndTypeRules) {
    struct Case {
        const char* what;
        SuggestItem in;
        const char* market;  // nullptr: skipped
        const char* code;
        const char* type;
    };
    // The last two arguments decide between stock and ETF: "6" with "1" gives etf, while "6" with
    // "2" and "5" with "3" give stock.
    auto hk = [](std::string code, std::string quote_id, std::string sec_type, std::string type_us) {
        auto i = item(std::move(code), "HK", std::move(quote_id), "港股");
        i.security_type = std::move(sec_type);
        i.type_us = std::move(type_us);
        return i;
    };
    // The part of the quote id before the dot selects the market: 1 is sh, 0 is sz or, with 北 in
    // the type name, bj, 116 is hk, and 105 and 106 are us. The part after it must match the
    // cleaned code. For hk the code is padded to five digits first, so "700" matches "116.00700"
    // but not "116.700", and a blank code becomes "00000". For us the comparison ignores case and
    // the code comes out in upper case.
    const Case cases[] = {
        {"prefix 0 is sz", item("000001", "AStock", "0.000001", "深A"), "sz", "000001", "stock"},
        {"北 makes bj", item("830799", "AStock", "0.830799", "北证A"), "bj", "830799", "stock"},
        {"bj needs prefix 0", item("830799", "AStock", "1.830799", "北证A"), nullptr, nullptr, nullptr},
        {"5-digit A share", item("60051", "AStock", "1.60051"), nullptr, nullptr, nullptr},
        {"unknown prefix", item("600519", "AStock", "2.600519"), nullptr, nullptr, nullptr},
        {"no dot", item("600519", "AStock", "1600519"), nullptr, nullptr, nullptr},
        {"prefix not trimmed", item("600519", "AStock", " 1.600519"), nullptr, nullptr, nullptr},
        {"sh ETF", item("510300", "Fund", "1.510300"), "sh", "510300", "etf"},
        {"sz fund without ETF prefix", item("161725", "Fund", "0.161725", "深A"), nullptr, nullptr, nullptr},
        {"bj fund", item("159919", "Fund", "0.159919", "北证"), nullptr, nullptr, nullptr},
        {"classify case", item("600519", "astock", "1.600519"), nullptr, nullptr, nullptr},
        {"AStock on hk", item("00700", "AStock", "116.00700"), nullptr, nullptr, nullptr},
        {"hk padded", hk("700", "116.00700", "5", "3"), "hk", "00700", "stock"},
        {"hk suffix must be padded", hk("700", "116.700", "5", "3"), nullptr, nullptr, nullptr},
        {"hk 6 digits", hk("007000", "116.007000", "5", "3"), nullptr, nullptr, nullptr},
        {"hk ETF", hk("02800", "116.02800", "6", "1"), "hk", "02800", "etf"},
        {"hk half ETF", hk("02800", "116.02800", "6", "2"), "hk", "02800", "stock"},
        {"hk empty code", hk(" ", "116.00000", "5", "3"), "hk", "00000", "stock"},
        {"us upper-cased", item("brk.b", "UsStock", "106.BRK.B", "美股"), "us", "BRK.B", "stock"},
        {"us suffix case-insensitive", item("AAPL", "UsStock", "105.aapl ", "美股"), "us", "AAPL", "stock"},
        {"us 21 chars", item(std::string(21, 'A'), "UsStock", "105." + std::string(21, 'A'), "美股"), nullptr, nullptr,
         nullptr},
        {"us slash", item("A/B", "UsStock", "105.A/B", "美股"), nullptr, nullptr, nullptr},
        {"us blank inside", item("A B", "UsStock", "105.A B", "美股"), nullptr, nullptr, nullptr},
        {"suffix length", item("600519", "AStock", "1.6005190"), nullptr, nullptr, nullptr},
        {"no classify",
         [] {
             // The helper always fills classify, so it is cleared here to get an absent value,
             // which is different from an empty one.
             auto i = item("600519", "AStock", "1.600519");
             i.classify.reset();
             return i;
         }(),
         nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto out = map_one(c.in);
        if (c.market == nullptr) {
            EXPECT_TRUE(out.empty()) << c.what;
            // Skipped cases hold null pointers for code and type, which must not reach the string
            // comparisons below.
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0].market, c.market) << c.what;
        EXPECT_EQ(out[0].code, c.code) << c.what;
        EXPECT_EQ(out[0].symbol, c.code) << c.what;
        EXPECT_EQ(out[0].instrument_type, c.type) << c.what;
    }
}

TEST(SuggestMapping, ProviderIdsVenueAndCurrency) {
    auto bj = map_one(item("830799", "AStock", "0.830799", "北证A")).at(0);
    // The values stand for the eastmoney id, the Tencent quote and kline ids, and the sina id, in
    // that order.
    EXPECT_EQ(bj.provider_ids, (ProviderIds{"0.830799", TencentProviderIds{"bj830799", "bj830799"}, "bj830799"}));

    // No exchange is set on this item, yet the venue is "HK". The sina id has its own prefix
    // "rt_hk", and the padded code is used in the ids.
    auto hk_item = item("700", "HK", "116.00700", "港股");
    auto hk = map_one(hk_item).at(0);
    EXPECT_EQ(hk.provider_ids, (ProviderIds{"116.00700", TencentProviderIds{"hk00700", "hk00700"}, "rt_hk00700"}));
    EXPECT_EQ(hk.venue, "HK");
    EXPECT_EQ(hk.currency, "HKD");

    // The sina id is "gb_" plus the code in lower case, although the code itself is reported as
    // BRK.B.
    auto brk = map_one(item("brk.b", "UsStock", "106.brk.b", "美股")).at(0);
    EXPECT_EQ(brk.provider_ids,
              (ProviderIds{"106.brk.b", std::nullopt, "gb_brk.b"}));  // eastmoney id keeps its letters
    EXPECT_EQ(brk.venue, std::nullopt);
    EXPECT_EQ(brk.currency, "USD");

    auto etf_item = item("spy", "UsStock", "107.SPY", "美股");
    // For a US item, type_us "5" makes it an ETF. The exchange is trimmed and upper-cased for the
    // venue, and then gives the suffix: SPY with ".AM" for the quote, with "us" in front for the
    // kline.
    etf_item.type_us = "5";
    etf_item.jys = "  nyse arca ";
    auto etf = map_one(etf_item).at(0);
    EXPECT_EQ(etf.instrument_type, "etf");
    EXPECT_EQ(etf.venue, "NYSE ARCA");
    EXPECT_EQ(etf.provider_ids.tencent, (TencentProviderIds{"SPY.AM", "usSPY.AM"}));

    // An exchange outside the table still becomes the venue, but yields no Tencent ids.
    etf_item.jys = "LSE";
    etf = map_one(etf_item).at(0);
    EXPECT_EQ(etf.instrument_type, "etf");
    EXPECT_EQ(etf.venue, "LSE");
    EXPECT_EQ(etf.provider_ids.tencent, std::nullopt);

    // A US stock never has Tencent ids, whatever its exchange.
    auto stock_item = item("AAPL", "UsStock", "105.AAPL", "美股");
    // NASDAQ is in the table, so it is the instrument type, not the exchange, that leaves the ids
    // out here.
    stock_item.jys = "NASDAQ";
    EXPECT_EQ(map_one(stock_item).at(0).provider_ids.tencent, std::nullopt);
    // A blank exchange counts as absent, so the venue is empty rather than "".
    stock_item.jys = "   ";
    EXPECT_EQ(map_one(stock_item).at(0).venue, std::nullopt);
}

TEST(SuggestMapping, TencentUsExchangeTable) {
    struct Case {
        const char* jys;
        const char* quote;
    };
    // Names are trimmed and compared without case, so " NASDAQCM " gives the suffix ".OQ".
    for (const Case& c : {Case{"AMEX", "QQQ.AM"}, Case{"NYSEARCA", "QQQ.AM"}, Case{"nyse arca", "QQQ.AM"},
                          Case{"NYSE", "QQQ.N"}, Case{"NASDAQ", "QQQ.OQ"}, Case{"NasdaqGS", "QQQ.OQ"},
                          Case{"NASDAQGM", "QQQ.OQ"}, Case{" NASDAQCM ", "QQQ.OQ"}}) {
        SuggestItem i;
        i.jys = c.jys;
        auto ids = tencent_us_ids_from_exchange(i, "QQQ");
        ASSERT_TRUE(ids.has_value()) << c.jys;
        EXPECT_EQ(ids->quote, c.quote);
        EXPECT_EQ(ids->kline, std::string("us") + c.quote);
    }
    // An absent and a blank exchange both give no ids. Blanks inside the name are not collapsed,
    // so "NYSE  ARCA" with two of them does not match "NYSE ARCA".
    SuggestItem none;
    EXPECT_EQ(tencent_us_ids_from_exchange(none, "QQQ"), std::nullopt);
    none.jys = " ";
    EXPECT_EQ(tencent_us_ids_from_exchange(none, "QQQ"), std::nullopt);
    none.jys = "NYSE  ARCA";
    EXPECT_EQ(tencent_us_ids_from_exchange(none, "QQQ"), std::nullopt);
}

TEST(SuggestMapping, LimitAndMarketFilter) {
    std::vector<SuggestItem> items;
    // This first item is invalid. With limit 1 the result is still 600000, which shows that
    // skipped items do not use up the limit. Of the twelve items, ten sh and one hk remain, hence
    // the 11 below.
    items.push_back(item("bad", "AStock", "1.bad"));
    for (int k = 0; k < 10; ++k)
        items.push_back(item("60000" + std::to_string(k), "AStock", "1.60000" + std::to_string(k)));
    items.push_back(item("00700", "HK", "116.00700", "港股"));

    auto first = map_suggest_items(items, 1, std::nullopt);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].code, "600000");
    EXPECT_EQ(map_suggest_items(items, 20, std::nullopt).size(), 11u);
    // An empty market list means no filter, the same as nullopt.
    EXPECT_EQ(map_suggest_items(items, 20, Markets{std::vector<std::string>{}}).size(), 11u);

    auto hk_only = map_suggest_items(items, 20, Markets{{"hk"}});
    ASSERT_EQ(hk_only.size(), 1u);
    EXPECT_EQ(hk_only[0].market, "hk");
    // Entries are compared exactly.
    EXPECT_TRUE(map_suggest_items(items, 20, Markets{{"SH"}}).empty());
    EXPECT_TRUE(map_suggest_items(items, 20, Markets{{" sh"}}).empty());
    // No item is us, so the three come from the ten sh items and the limit cuts off the rest.
    EXPECT_EQ(map_suggest_items(items, 3, Markets{{"us", "sh"}}).size(), 3u);
}

}  // namespace
