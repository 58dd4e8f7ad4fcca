/*
 * Checks how securities are identified: free-form codes and code/market pairs become resolved
 * A-share assets, structured keys are validated, and provider-specific ids are looked up or
 * derived. Many tests start from a consistent key, made by resolve_a_share or one of the two
 * fixtures, change a copy, and compare the outcome. Error texts are mostly compared whole, so
 * rewording a message in the library breaks these tests. The JSON group writes a key as an object
 * and reads it back from an object or a positional array. No state is shared between tests.
 */
#include "market/identity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json_dump.hpp"

namespace {

using namespace tw::market;
using tw::Json;

// A Hong Kong key that passes validation: five-digit symbol, HKD, and ids that all carry the
// symbol. It is returned by value, so a test can alter its copy freely.
AssetKey hk_asset() {
    return AssetKey{"hk",    "00700",
                    "stock", std::nullopt,
                    "HKD",   ProviderIds{"116.00700", TencentProviderIds{"hk00700", "hk00700"}, "rt_hk00700"}};
}

// A consistent US key with a dot inside the symbol. The Tencent quote id is the symbol plus an
// exchange suffix, the kline id is the same with us in front, and the Sina id is gb_ plus the
// symbol in lower case. The failure cases further down break these relations one at a time.
AssetKey us_asset() {
    return AssetKey{"us",   "BRK.B", "stock",
                    "NYSE", "USD",   ProviderIds{"106.BRK.B", TencentProviderIds{"BRK.B.N", "usBRK.B.N"}, "gb_brk.b"}};
}

TEST(ParseQuoteCode, AcceptedSpellingsGiveOneTarget) {
    // The market may stand before or after the six digits, in either case. Spaces, tabs, U+3000,
    // dots, dashes, colons and underscores are dropped, even between digits.
    const char* texts[] = {"600000",  "SH600000", "sh.600000",        "600000.SH",       "600000sh",
                           "600-000", " 600000 ", "\u3000sh600000\t", "s h 6 0 0 0 0 0", "SH:600_000"};
    const ResolvedAsset expected = resolve_a_share("600000", Market::Sh);
    for (const char* text : texts) {
        auto target = parse_quote_code(text);
        ASSERT_TRUE(target) << text;
        EXPECT_EQ(*target, expected) << text;
    }
}

TEST(ParseQuoteCode, UnusableTextsGiveNothing) {
    // A vertical tab is not among the dropped separators, full-width digits do not count as
    // digits, and the longer endings XSHG and shx are not cut down to sh. A known market does not
    // excuse a wrong digit count, as sh60000 and sh0000012 show.
    const char* texts[] = {"600000.XSHG", "sh60000", "60000a",   "sh0000012",   "",         "6", "6000000",
                           "sz60000x",    "hk00700", "60\v0000", "６００００0", "600000shx"};
    for (const char* text : texts) {
        EXPECT_FALSE(parse_quote_code(text)) << text;
    }
}

TEST(ParseQuoteCode, InfersMarketFromTheCode) {
    // 920001 goes to Beijing but 921000 to Shanghai, so the rule needs the prefix 920 and not just
    // 92.
    const std::pair<const char*, Market> cases[] = {
        {"430047", Market::Bj}, {"830799", Market::Bj}, {"920001", Market::Bj}, {"510300", Market::Sh},
        {"600000", Market::Sh}, {"900901", Market::Sh}, {"000001", Market::Sz}, {"159915", Market::Sz},
        {"300750", Market::Sz}, {"700000", Market::Sz}, {"921000", Market::Sh},
    };
    for (const auto& [code, market] : cases) {
        auto target = parse_quote_code(code);
        ASSERT_TRUE(target) << code;
        EXPECT_EQ(target->market, market) << code;
        EXPECT_EQ(target->code, code);
    }
    // An explicit market wins over inference.
    EXPECT_EQ(parse_quote_code("sz600000")->market, Market::Sz);
    // A bare 000001 is placed in Shenzhen by the table above, so here the suffix changes the
    // result.
    EXPECT_EQ(parse_quote_code("000001sh")->market, Market::Sh);
}

TEST(CollectQuoteTargets, DropsUnusableAndRepeatedKeepingOrder) {
    // Repeats are found after parsing, by market and code: 600000 and sh600000 are one target, as
    // are 000001 and sz000001, while sh000001 is a different security. Six inputs leave three
    // targets in first-seen order.
    const std::vector<std::string> codes = {"600000", "bad", "sh600000", "000001", "sz000001", "sh000001"};
    const auto targets = collect_quote_targets(codes);
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0], resolve_a_share("600000", Market::Sh));
    EXPECT_EQ(targets[1], resolve_a_share("000001", Market::Sz));
    EXPECT_EQ(targets[2], resolve_a_share("000001", Market::Sh));
    EXPECT_TRUE(collect_quote_targets(std::vector<std::string>{"x", ""}).empty());
}

TEST(ResolveAShare, BuildsTheFullIdentity) {
    const ResolvedAsset etf = resolve_a_share("510300", Market::Sh);
    EXPECT_EQ(etf.code, "510300");
    // Eastmoney ids use a numeric prefix, 1 for Shanghai and 0 for Shenzhen and Beijing, while
    // Tencent and Sina ids put the market text before the code.
    EXPECT_EQ(etf.asset, (AssetKey{"sh", "510300", "etf", std::nullopt, "CNY",
                                   ProviderIds{"1.510300", TencentProviderIds{"sh510300", "sh510300"}, "sh510300"}}));
    // The fund type hangs on the leading digits: 515 is a listed prefix, while 514 and 519 are not
    // and count as stock.
    EXPECT_EQ(resolve_a_share("515000", Market::Sh).asset.instrument_type, "etf");
    EXPECT_EQ(resolve_a_share("514000", Market::Sh).asset.instrument_type, "stock");
    EXPECT_EQ(resolve_a_share("519000", Market::Sh).asset.instrument_type, "stock");
    EXPECT_EQ(resolve_a_share("159915", Market::Sz).asset.instrument_type, "etf");
    EXPECT_EQ(resolve_a_share("430047", Market::Bj).asset.provider_ids.eastmoney, "0.430047");
    EXPECT_EQ(resolve_a_share("000001", Market::Sz).asset.provider_ids.sina, "sz000001");
    for (auto prefix : ETF_CODE_PREFIXES) {
        EXPECT_TRUE(is_etf_code(std::string(prefix) + "000")) << prefix;
    }
    // Fixes the length of the list, so adding or removing a prefix means updating this number too.
    EXPECT_EQ(ETF_CODE_PREFIXES.size(), 18u);
    // Every derived identity validates.
    for (const char* code : {"600000", "510300", "000001", "430047"}) {
        auto t = parse_quote_code(code);
        EXPECT_TRUE(validate_asset_key(t->asset)) << code;
    }
}

TEST(ResolveCodeMarket, TrimsAndChecks) {
    // Both texts are trimmed, U+3000 included, and the market is lower-cased before the match.
    auto ok = resolve_code_market(" 600000\u3000", " SH ");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, resolve_a_share("600000", Market::Sh));
    EXPECT_EQ(resolve_code_market("000001", "sh")->market, Market::Sh);  // pair not checked for plausibility
    struct Case {
        const char* code;
        const char* market;
        const char* message;
    };
    // The messages quote the cleaned text, not the input: " US " is reported as us and " 6000001 "
    // as 6000001. Unlike in parse_quote_code, a market prefix inside the code is refused.
    const Case failures[] = {
        {"600000", "hk", "不支持的股票市场: hk"},       {"600000", " US ", "不支持的股票市场: us"},
        {"600000", "", "不支持的股票市场: "},           {"60000", "sh", "无效的股票代码: 60000"},
        {" 6000001 ", "sh", "无效的股票代码: 6000001"}, {"sh600000", "sh", "无效的股票代码: sh600000"},
        {"60000x", "xx", "无效的股票代码: 60000x"},  // the code is checked first
    };
    for (const auto& c : failures) {
        auto r = resolve_code_market(c.code, c.market);
        ASSERT_FALSE(r) << c.code;
        EXPECT_EQ(r.error(), c.message);
    }
}

TEST(ValidateAssetKey, AcceptsConsistentIdentities) {
    AssetKey hk = hk_asset();
    // Provider ids are compared after trimming but stored as given, so the padding survives in the
    // result and is removed when provider_id reads it.
    hk.provider_ids.eastmoney = " 116.00700 ";
    auto r = validate_asset_key(hk);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->code, "00700");
    EXPECT_EQ(r->market, Market::Hk);
    EXPECT_EQ(r->asset.provider_ids.eastmoney, " 116.00700 ");  // kept as given
    EXPECT_EQ(*provider_id(r->asset, Provider::Eastmoney, IdPurpose::Quote), "116.00700");

    EXPECT_TRUE(validate_asset_key(us_asset()));
    // Together with 106 from the fixture this makes three accepted Eastmoney prefixes for US keys;
    // 108 is refused further down.
    for (const char* em : {"105.BRK.B", "107.BRK.B"}) {
        AssetKey us = us_asset();
        us.provider_ids.eastmoney = em;
        EXPECT_TRUE(validate_asset_key(us)) << em;
    }
    for (const char* tq : {"BRK.B.OQ", "BRK.B.AM"}) {
        AssetKey us = us_asset();
        // Both ids have to change together, because the kline id must be us plus the quote id.
        us.provider_ids.tencent = TencentProviderIds{tq, std::string("us") + tq};
        EXPECT_TRUE(validate_asset_key(us)) << tq;
    }
    AssetKey bare_us = us_asset();
    // An absent Tencent or Sina id is no obstacle, whereas a Tencent entry that is present with an
    // empty quote id fails in the table of inconsistent keys.
    bare_us.provider_ids.tencent.reset();
    bare_us.provider_ids.sina.reset();
    EXPECT_TRUE(validate_asset_key(bare_us));

    // An A-share fund code marked "stock" passes; the prefix list is not consulted.
    AssetKey fund = resolve_a_share("510300", Market::Sh).asset;
    fund.instrument_type = "stock";
    EXPECT_TRUE(validate_asset_key(fund));
    // Venue is not looked at.
    fund.venue = "anything";
    EXPECT_TRUE(validate_asset_key(fund));
}

TEST(ValidateAssetKey, MarketTextFailures) {
    AssetKey a = resolve_a_share("600000", Market::Sh).asset;
    // SH and " sh" would name a known market once trimmed and lower-cased, so they get the
    // identity message, while xx stays unknown either way and gets the unsupported one. Validation
    // itself wants the exact lower-case text, and both messages repeat the market untouched,
    // spaces included.
    a.market = "SH";
    EXPECT_EQ(validate_asset_key(a).error(), "无效的结构化证券身份: market=SH symbol=600000");
    a.market = " sh";
    EXPECT_EQ(validate_asset_key(a).error(), "无效的结构化证券身份: market= sh symbol=600000");
    a.market = "xx";
    EXPECT_EQ(validate_asset_key(a).error(), "不支持的证券市场: xx");
    a.market = " XX ";
    EXPECT_EQ(validate_asset_key(a).error(), "不支持的证券市场:  XX ");
}

TEST(ValidateAssetKey, InconsistentIdentitiesFail) {
    struct Case {
        const char* what;
        AssetKey asset;
    };
    std::vector<Case> cases;
    // Takes the base by value and applies the change to that copy, so one base can serve many
    // cases and each case departs from a valid key in one named way.
    const auto with = [&](const char* what, AssetKey base, auto&& change) {
        change(base);
        cases.push_back({what, std::move(base)});
    };
    const AssetKey sh = resolve_a_share("600000", Market::Sh).asset;
    with("sh symbol 5 digits", sh, [](AssetKey& a) { a.symbol = "60000"; });
    with("sh symbol padded", sh, [](AssetKey& a) { a.symbol = " 600000"; });
    with("type ETF", sh, [](AssetKey& a) { a.instrument_type = "ETF"; });
    with("type fund", sh, [](AssetKey& a) { a.instrument_type = "fund"; });
    with("currency cny", sh, [](AssetKey& a) { a.currency = "cny"; });
    with("currency HKD", sh, [](AssetKey& a) { a.currency = "HKD"; });
    // The prefix has to match the market: 0. belongs to Shenzhen and Beijing. The Beijing case
    // below makes the opposite swap with 1.
    with("sh eastmoney 0.", sh, [](AssetKey& a) { a.provider_ids.eastmoney = "0.600000"; });
    with("empty tencent quote", sh, [](AssetKey& a) { a.provider_ids.tencent->quote = ""; });
    with("tencent kline sz", sh, [](AssetKey& a) { a.provider_ids.tencent->kline = "sz600000"; });
    with("sina upper", sh, [](AssetKey& a) { a.provider_ids.sina = "SH600000"; });
    with("bj eastmoney 1.", resolve_a_share("430047", Market::Bj).asset,
         [](AssetKey& a) { a.provider_ids.eastmoney = "1.430047"; });
    with("hk 6 digits", hk_asset(), [](AssetKey& a) { a.symbol = "007000"; });
    with("hk currency", hk_asset(), [](AssetKey& a) { a.currency = "CNY"; });
    with("hk sina", hk_asset(), [](AssetKey& a) { a.provider_ids.sina = "hk00700"; });
    with("us sina upper", us_asset(), [](AssetKey& a) { a.provider_ids.sina = "gb_BRK.B"; });
    with("us eastmoney 108", us_asset(), [](AssetKey& a) { a.provider_ids.eastmoney = "108.BRK.B"; });
    with("us eastmoney no dot", us_asset(), [](AssetKey& a) { a.provider_ids.eastmoney = "106BRK.B"; });
    with("us eastmoney other symbol", us_asset(), [](AssetKey& a) { a.provider_ids.eastmoney = "106.BRK.A"; });
    with("us tencent suffix", us_asset(), [](AssetKey& a) { a.provider_ids.tencent->quote = "BRK.B.X"; });
    with("us tencent kline", us_asset(), [](AssetKey& a) { a.provider_ids.tencent->kline = "BRK.B.N"; });
    with("us lower symbol", us_asset(), [](AssetKey& a) {
        a.symbol = "brk.b";
        // The Eastmoney id is rebuilt to agree with the lower-case symbol and the optional ids are
        // dropped, which leaves the case of the symbol as the one thing to reject.
        a.provider_ids = ProviderIds{"106.brk.b", std::nullopt, std::nullopt};
    });
    with("us long symbol", us_asset(), [](AssetKey& a) {
        // 21 characters is over the length limit. The Eastmoney id is rebuilt from the same text
        // so that a mismatch cannot be the reason for the failure.
        a.symbol = std::string(21, 'A');
        a.provider_ids = ProviderIds{"106." + a.symbol, std::nullopt, std::nullopt};
    });
    with("us empty symbol", us_asset(), [](AssetKey& a) { a.symbol = ""; });
    with("us currency", us_asset(), [](AssetKey& a) { a.currency = "usd"; });
    for (const auto& c : cases) {
        auto r = validate_asset_key(c.asset);
        ASSERT_FALSE(r) << c.what;
        // All these cases share one message, which tells which key failed but not which field.
        // Market and symbol appear as given, so the padded symbol keeps its leading space.
        EXPECT_EQ(r.error(), "不完整或不一致的结构化证券身份: market=" + c.asset.market + " symbol=" + c.asset.symbol)
            << c.what;
    }
}

TEST(ValidateAssetKeys, OrderDuplicatesAndFirstFailure) {
    EXPECT_TRUE(validate_asset_keys({})->empty());
    AssetKey a = resolve_a_share("600000", Market::Sh).asset;
    // This copy will differ in venue and provider ids and still repeat the first key, because
    // identity is market plus symbol. The Hong Kong entry placed between them shows that repeats
    // need not be adjacent.
    AssetKey b = a;
    b.venue = "SSE";
    b.provider_ids.tencent.reset();
    std::vector<AssetKey> dup = {a, hk_asset(), b};
    EXPECT_EQ(validate_asset_keys(dup).error(), "重复的结构化证券身份: sh:600000");

    std::vector<AssetKey> ok = {hk_asset(), a, us_asset()};
    auto r = validate_asset_keys(ok);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].code, "00700");
    EXPECT_EQ((*r)[2].code, "BRK.B");

    AssetKey bad = a;
    bad.market = "xx";
    AssetKey bad2 = a;
    bad2.currency = "USD";
    // Both altered entries would fail, with different messages. The one for bad2 is returned
    // because it stands first in the batch.
    std::vector<AssetKey> failing = {hk_asset(), bad2, bad};
    EXPECT_EQ(validate_asset_keys(failing).error(), "不完整或不一致的结构化证券身份: market=sh symbol=600000");
}

// A full batch of distinct securities is taken; one more is refused before any entry is read.
TEST(ValidateAssetKeys, BatchLimit) {
    std::vector<AssetKey> batch;
    // Codes 600000 to 600499 are all different, so a full batch passes the duplicate check as well
    // as the size limit.
    for (int i = 0; i < 500; ++i) batch.push_back(resolve_a_share(std::to_string(600000 + i), Market::Sh).asset);
    auto r = validate_asset_keys(batch);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->back().code, "600499");
    // The batch still has 500 entries, so the size is accepted and the repeated first code is what
    // gets reported.
    batch.back() = batch.front();
    EXPECT_EQ(validate_asset_keys(batch).error(), "重复的结构化证券身份: sh:600000");
    // An unknown market and another repeat are planted before the count reaches 501. The size
    // message still wins over both.
    batch.back().market = "xx";
    batch.push_back(batch.front());
    EXPECT_EQ(validate_asset_keys(batch).error(), "证券数量过多: 501 (一次最多500)");
    // nullopt means that the size is accepted, and 500 itself is within the limit.
    EXPECT_EQ(check_quote_batch_size(500), std::nullopt);
}

TEST(ProviderId, ExplicitThenDerived) {
    // These keys carry empty, blank or absent ids, and blanks count as missing: the two spaces in
    // bare_bj lead to the derived 0.430047.
    const AssetKey bare_sh{"sh", "600000", "stock", std::nullopt, "CNY", ProviderIds{"", std::nullopt, std::nullopt}};
    const AssetKey bare_bj{"bj", "430047", "stock", std::nullopt, "CNY", ProviderIds{"  ", std::nullopt, " "}};
    const AssetKey bare_hk{"hk", "00700", "stock", std::nullopt, "HKD", ProviderIds{"", std::nullopt, std::nullopt}};
    // Explicit ids win over derivation even when they do not fit the symbol, as 1.X shows.
    // provider_id trims them but does not validate them.
    AssetKey explicit_ids = bare_sh;
    explicit_ids.provider_ids = ProviderIds{" 1.X ", TencentProviderIds{" q ", " k "}, " s "};
    struct Case {
        const AssetKey* asset;
        Provider provider;
        IdPurpose purpose;
        const char* id;
    };
    // The purpose matters for Tencent, which has separate quote and kline ids; Eastmoney and Sina
    // have a single id field. Rows with a bare key show the derived form for each market.
    const Case cases[] = {
        {&bare_sh, Provider::Eastmoney, IdPurpose::Quote, "1.600000"},
        {&bare_bj, Provider::Eastmoney, IdPurpose::Kline, "0.430047"},
        {&bare_hk, Provider::Eastmoney, IdPurpose::Quote, "116.00700"},
        {&bare_sh, Provider::Tencent, IdPurpose::Kline, "sh600000"},
        {&bare_hk, Provider::Tencent, IdPurpose::Quote, "hk00700"},
        {&bare_bj, Provider::Sina, IdPurpose::Quote, "bj430047"},
        {&bare_hk, Provider::Sina, IdPurpose::Quote, "rt_hk00700"},
        {&explicit_ids, Provider::Eastmoney, IdPurpose::Quote, "1.X"},
        {&explicit_ids, Provider::Tencent, IdPurpose::Quote, "q"},
        {&explicit_ids, Provider::Tencent, IdPurpose::Kline, "k"},
        {&explicit_ids, Provider::Sina, IdPurpose::Kline, "s"},
    };
    for (const auto& c : cases) {
        auto id = provider_id(*c.asset, c.provider, c.purpose);
        ASSERT_TRUE(id) << c.id;
        EXPECT_EQ(*id, c.id);
    }
    const AssetKey us = us_asset();
    // Yahoo has no field in these ids; for a US key the symbol itself serves both purposes.
    EXPECT_EQ(*provider_id(us, Provider::Yahoo, IdPurpose::Quote), "BRK.B");
    EXPECT_EQ(*provider_id(us, Provider::Yahoo, IdPurpose::Kline), "BRK.B");
    EXPECT_EQ(*provider_id(us, Provider::Tencent, IdPurpose::Kline), "usBRK.B.N");
}

TEST(ProviderId, MissingIdMessages) {
    AssetKey us = us_asset();
    // The US Eastmoney and Tencent ids hold an exchange part, such as 106 or N, that market and
    // symbol do not give. With the ids blank these lookups fail, and so does the Sina one, unlike
    // for sh, bj and hk keys, where an id is derived.
    us.provider_ids = ProviderIds{"", std::nullopt, std::nullopt};
    EXPECT_EQ(provider_id(us, Provider::Eastmoney, IdPurpose::Quote).error(),
              "missing provider id: market=us symbol=BRK.B source=Eastmoney purpose=Quote");
    EXPECT_EQ(provider_id(us, Provider::Tencent, IdPurpose::Kline).error(),
              "missing provider id: market=us symbol=BRK.B source=Tencent purpose=Kline");
    EXPECT_EQ(provider_id(us, Provider::Sina, IdPurpose::Quote).error(),
              "missing provider id: market=us symbol=BRK.B source=Sina purpose=Quote");
    const AssetKey sh = resolve_a_share("600000", Market::Sh).asset;
    EXPECT_EQ(provider_id(sh, Provider::Yahoo, IdPurpose::Quote).error(),
              "missing provider id: market=sh symbol=600000 source=Yahoo purpose=Quote");
    // Derivation needs exact texts: no trimming or case folding of market and symbol.
    AssetKey upper = sh;
    upper.market = "SH";
    // The ids must be cleared first, because an explicit id would be returned and hide the failed
    // derivation.
    upper.provider_ids = ProviderIds{};
    EXPECT_FALSE(provider_id(upper, Provider::Eastmoney, IdPurpose::Quote));
    AssetKey hk_like = hk_asset();
    hk_like.market = "HK";
    hk_like.provider_ids = ProviderIds{};
    EXPECT_FALSE(provider_id(hk_like, Provider::Sina, IdPurpose::Quote));
    AssetKey lower_us = us;
    // The symbol is refused rather than upper-cased, so a caller has to pass US symbols in
    // capitals.
    lower_us.symbol = "brk.b";
    EXPECT_FALSE(provider_id(lower_us, Provider::Yahoo, IdPurpose::Quote));
}

TEST(IsAShareKey, ExactTextsOnly) {
    AssetKey a = resolve_a_share("600000", Market::Sh).asset;
    EXPECT_TRUE(is_a_share_key(a));
    // 600000 under bj still counts: the market text and the six-digit form are tested, not whether
    // the two belong together.
    a.market = "bj";
    EXPECT_TRUE(is_a_share_key(a));
    a.market = "SH";
    EXPECT_FALSE(is_a_share_key(a));
    a.market = "hk";
    EXPECT_FALSE(is_a_share_key(a));
    a.market = "sz";
    // The text still has six characters, so it is the digit test and not the length that refuses
    // it.
    a.symbol = "60000 ";
    EXPECT_FALSE(is_a_share_key(a));
}

TEST(MarketText, RoundTrips) {
    // Looping over ALL_MARKETS means that a market added to that list is covered without touching
    // this test.
    for (Market m : ALL_MARKETS) {
        EXPECT_EQ(market_from_text(market_text(m)), m);
    }
    EXPECT_FALSE(market_from_text("SH"));
    EXPECT_EQ(provider_name(Provider::Yahoo), "Yahoo");
    EXPECT_EQ(purpose_name(IdPurpose::Kline), "Kline");
}

TEST(AssetKeyJson, WritesEveryKeyInOrder) {
    // The key order is part of the expected text, and the positional array form read in the next
    // test follows the same order.
    EXPECT_EQ(tw::util::dump_json(Json(us_asset())),
              R"({"market":"us","symbol":"BRK.B","instrumentType":"stock","venue":"NYSE","currency":"USD",)"
              R"("providerIds":{"eastmoney":"106.BRK.B","tencent":{"quote":"BRK.B.N","kline":"usBRK.B.N"},)"
              R"("sina":"gb_brk.b"}})");
    AssetKey bare = us_asset();
    // Absent optionals are written as null instead of being left out, so the set of keys stays
    // fixed.
    bare.venue.reset();
    bare.provider_ids.tencent.reset();
    bare.provider_ids.sina.reset();
    EXPECT_EQ(tw::util::dump_json(Json(bare)),
              R"({"market":"us","symbol":"BRK.B","instrumentType":"stock","venue":null,"currency":"USD",)"
              R"("providerIds":{"eastmoney":"106.BRK.B","tencent":null,"sina":null}})");
}

TEST(AssetKeyJson, ReadsWhatItWritesInObjectAndArrayForms) {
    for (const AssetKey& asset : {us_asset(), hk_asset(), resolve_a_share("510300", Market::Sh).asset}) {
        const Json object = asset;
        EXPECT_EQ(read_asset_key(object), asset);
        Json array = Json::array();
        // Builds the positional form from the values of the object, which works because items()
        // yields them in the order they were written, market first and providerIds last.
        for (const auto& [k, v] : object.items()) array.push_back(v);
        // Index 5 is providerIds, still an object after the loop. It is swapped for its array
        // form, and the nested Tencent pair becomes an array too, so that no level is left in
        // object form.
        array[5] = Json::array(
            {object["providerIds"]["eastmoney"],
             object["providerIds"]["tencent"].is_null()
                 ? Json(nullptr)
                 : Json::array({object["providerIds"]["tencent"]["quote"], object["providerIds"]["tencent"]["kline"]}),
             object["providerIds"]["sina"]});
        EXPECT_EQ(read_asset_key(array), asset) << array.dump();
    }
}

TEST(AssetKeyJson, OptionalKeysMayBeMissingOrNullAndUnknownKeysAreIgnored) {
    // Unknown keys are skipped at both levels whatever they hold, here a number and an array.
    // venue and sina are null while tencent is missing, and all three read as unset.
    const Json j = Json::parse(R"({"extra":1,"market":"hk","symbol":"00700","instrumentType":"stock",
        "currency":"HKD","venue":null,"providerIds":{"eastmoney":"116.00700","sina":null,"x":[]}})");
    auto asset = read_asset_key(j);
    ASSERT_TRUE(asset) << asset.error();
    EXPECT_FALSE(asset->venue);
    EXPECT_FALSE(asset->provider_ids.tencent);
    EXPECT_FALSE(asset->provider_ids.sina);
    EXPECT_EQ(asset->provider_ids.eastmoney, "116.00700");
}

TEST(AssetKeyJson, ReaderMessages) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Values are checked as they are met and missing fields are reported afterwards: the last row
    // complains about symbol 1 although three required fields are absent. Likewise the array with
    // ["x"] in second place is refused for that type, not for its length of 5. A required field
    // does not accept null, and an optional one of the wrong type is an error instead of being
    // unset.
    const Case cases[] = {
        {R"({"symbol":"1","instrumentType":"stock","currency":"CNY","providerIds":{"eastmoney":"x"}})",
         "missing field `market`"},
        {R"({"market":"sh","symbol":"1","instrumentType":"stock","currency":"CNY"})", "missing field `providerIds`"},
        {R"({"market":"sh","symbol":600000,"instrumentType":"stock","currency":"CNY","providerIds":{"eastmoney":"x"}})",
         "invalid type: integer `600000`, expected a string"},
        {R"({"market":null,"symbol":"1","instrumentType":"stock","currency":"CNY","providerIds":{"eastmoney":"x"}})",
         "invalid type: null, expected a string"},
        {R"({"market":"sh","symbol":"1","instrumentType":"stock","venue":2.5,"currency":"CNY","providerIds":{"eastmoney":"x"}})",
         "invalid type: floating point `2.5`, expected a string"},
        {R"({"market":"sh","symbol":"1","instrumentType":"stock","currency":"CNY","providerIds":"x"})",
         "invalid type: string \"x\", expected struct ProviderIds"},
        {R"({"market":"sh","symbol":"1","instrumentType":"stock","currency":"CNY","providerIds":{}})",
         "missing field `eastmoney`"},
        {R"({"market":"sh","symbol":"1","instrumentType":"stock","currency":"CNY","providerIds":{"eastmoney":"x","tencent":{"quote":"q"}}})",
         "missing field `kline`"},
        {R"({"market":"sh","symbol":"1","instrumentType":"stock","currency":"CNY","providerIds":{"eastmoney":"x","tencent":true}})",
         "invalid type: boolean `true`, expected struct TencentProviderIds"},
        {R"({"market":"sh","symbol":"1","instrumentType":"stock","currency":"CNY","providerIds":{"eastmoney":"x","sina":{}}})",
         "invalid type: map, expected a string"},
        {R"("sh600000")", "invalid type: string \"sh600000\", expected struct AssetKey"},
        {R"(null)", "invalid type: null, expected struct AssetKey"},
        {R"(-1)", "invalid type: integer `-1`, expected struct AssetKey"},
        {R"(["sh","600000","stock",null,"CNY"])", "invalid length 5, expected struct AssetKey with 6 elements"},
        {R"(["sh","600000","stock",null,"CNY",["1.600000",null,null],1])",
         "invalid length 7, expected fewer elements in array"},
        {R"(["sh","600000","stock",null,"CNY",["1.600000"]])",
         "invalid length 1, expected struct ProviderIds with 3 elements"},
        {R"(["sh",["x"],"stock",null,"CNY"])", "invalid type: sequence, expected a string"},
        {R"({"market":"a\"b\n","symbol":1})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = read_asset_key(Json::parse(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error(), c.message) << c.json;
    }
    // The nested readers can also be called directly. They take object and array forms too, and
    // their messages name their own struct.
    EXPECT_EQ(read_tencent_provider_ids(Json::parse(R"({"quote":"q","kline":"k"})")), (TencentProviderIds{"q", "k"}));
    EXPECT_EQ(read_provider_ids(Json::parse(R"(["e",["q","k"],"s"])")),
              (ProviderIds{"e", TencentProviderIds{"q", "k"}, "s"}));
    EXPECT_EQ(read_provider_ids(Json::parse(R"([1,null,null])")).error(),
              "invalid type: integer `1`, expected a string");
    EXPECT_EQ(read_tencent_provider_ids(Json::parse(R"("x\"y")")).error(),
              "invalid type: string \"x\\\"y\", expected struct TencentProviderIds");
}

}  // namespace
