// The pure pieces of the ETF answer: the record operations, the Eastmoney JSON and page readers, the issuer page
// reader and the assemblies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fakes/etf_fake_sources.hpp"
#include "fakes/etf_print.hpp"
#include "market/etf/eastmoney_etf_json.hpp"
#include "market/etf/eastmoney_fund_pages.hpp"
#include "market/etf/etf_assembly.hpp"
#include "market/etf/etf_result.hpp"
#include "market/etf/ssga_fund_page.hpp"
#include "util/json_dump.hpp"

namespace tw::market::etf {
namespace {

MarketError schema(const std::string& m) { return MarketError::source_schema_changed(m); }

AssetKey sh_asset() { return {"sh", "510300", "etf", std::nullopt, "CNY", {"1.510300", std::nullopt, std::nullopt}}; }

TEST(EtfResult, FinalizeMissingSectionsAndDataDate) {
    EtfFundamentals r = empty_etf_fundamentals(sh_asset());
    r.missing_sections = {"nav"};
    r.data_date = "2000-01-01";
    r.market_price = std::numeric_limits<double>::quiet_NaN();
    r = finalize_etf_fundamentals(std::move(r));
    EXPECT_EQ(r.missing_sections,
              (std::vector<std::string>{"aum", "fees", "holdings", "iopv", "nav", "premiumDiscount"}));
    EXPECT_EQ(r.data_date, std::nullopt);
    EXPECT_TRUE(r.degraded);
    const Json j = r;
    EXPECT_EQ(j["marketPrice"], nullptr);

    r = empty_etf_fundamentals(sh_asset());
    r.price_as_of = "2024-05-10 15:00:00";
    r.nav_as_of = "2024-05-09";
    r.holdings_as_of = "2024-03-31";
    r.fees = EtfFees{};
    r = finalize_etf_fundamentals(std::move(r));
    EXPECT_EQ(r.data_date, "2024-05-09");
    EXPECT_EQ(Json(r)["fees"], (Json{{"expenseRatioPercent", nullptr},
                                     {"managementFeePercent", nullptr},
                                     {"custodianFeePercent", nullptr},
                                     {"serviceFeePercent", nullptr}}));
    r.price_as_of = "2024-05-10";
    EXPECT_EQ(finalize_etf_fundamentals(r).data_date, "2024-05-10");

    r = empty_etf_fundamentals(sh_asset());
    r.nav_per_share = r.iopv = r.premium_discount_percent = r.aum = 1.0;
    r.fees = EtfFees{};
    r.holdings.push_back({});
    r = finalize_etf_fundamentals(std::move(r));
    EXPECT_TRUE(r.missing_sections.empty());
    EXPECT_FALSE(r.degraded);
}

TEST(EtfResult, StaleMarkingAndKeyOrder) {
    EtfFundamentals r = empty_etf_fundamentals(sh_asset());
    r.warnings = {"w1", "w2"};
    r = mark_etf_fundamentals_stale(std::move(r));
    EXPECT_EQ(r.warnings, (std::vector<std::string>{std::string(ETF_STALE_NOTE), "w1", "w2"}));
    EXPECT_TRUE(r.degraded);
    EXPECT_TRUE(r.is_stale);
    EXPECT_TRUE(r.missing_sections.empty());

    const Json j = unsupported_etf_fundamentals(sh_asset(), "note");
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"kind",
                                              "asset",
                                              "name",
                                              "dataDate",
                                              "marketPrice",
                                              "priceAsOf",
                                              "navPerShare",
                                              "navAsOf",
                                              "iopv",
                                              "iopvAsOf",
                                              "premiumDiscountPercent",
                                              "aum",
                                              "aumCurrency",
                                              "aumAsOf",
                                              "fees",
                                              "holdings",
                                              "holdingsAsOf",
                                              "sources",
                                              "missingSections",
                                              "limitations",
                                              "warnings",
                                              "degraded",
                                              "isStale"}));
    EXPECT_EQ(j["name"], "510300");
    EXPECT_EQ(j["warnings"], Json{"note"});
}

TEST(EtfEastmoneyJson, ValueReaders) {
    const Json j = Json::parse(R"({"n":20251212,"f":20251212.0,"s":" 2025-1-5 ","t":"20251212","bad":"20251312",
                                  "num":"1,234.5","neg":-3,"b":true,"sp":"　x　"})");
    EXPECT_EQ(json_date_text(&j["n"]), "2025-12-12");
    EXPECT_EQ(json_date_text(&j["f"]), std::nullopt);
    EXPECT_EQ(json_date_text(&j["s"]), "2025-1-5");
    EXPECT_EQ(json_date_text(&j["t"]), "2025-12-12");
    EXPECT_EQ(json_date_text(&j["bad"]), std::nullopt);
    EXPECT_EQ(json_date_text(nullptr), std::nullopt);
    EXPECT_EQ(json_number_or_text(&j["num"]), 1234.5);
    EXPECT_EQ(json_number_or_text(&j["neg"]), -3.0);
    EXPECT_EQ(json_number_or_text(&j["b"]), std::nullopt);
    EXPECT_EQ(json_trimmed_text(&j["sp"]), "x");
    EXPECT_EQ(json_trimmed_text(&j["n"]), std::nullopt);
}

TEST(EtfEastmoneyJson, NavReply) {
    auto ok = parse_eastmoney_nav(Json::parse(fakes::eastmoney_nav_json()), "u");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->nav_per_share, 1.2345);
    EXPECT_EQ(ok->source, (DatedDataSource{"东方财富-历史净值", "u", "2025-12-12"}));
    const std::vector<std::pair<std::string, MarketError>> bad{
        {R"({"ErrCode":1})", MarketError::source_unavailable("东财ETF净值业务状态异常")},
        {R"({"ErrCode":0.0})", MarketError::source_unavailable("东财ETF净值业务状态异常")},
        {R"({"Data":{}})", MarketError::source_unavailable("东财ETF净值业务状态异常")},
        {R"({"ErrCode":0,"Data":{"LSJZList":[]}})", schema("东财ETF净值缺少 LSJZList")},
        {fakes::eastmoney_nav_json("0"), schema("东财ETF单位净值无效")},
        {fakes::eastmoney_nav_json("\"--\""), schema("东财ETF单位净值无效")},
        {fakes::eastmoney_nav_json("1.2", "20251212"), schema("东财ETF净值日期无效")},
    };
    for (const auto& [text, error] : bad) EXPECT_EQ(parse_eastmoney_nav(Json::parse(text), "u").error(), error) << text;
}

TEST(EtfEastmoneyJson, QuoteReplyAndIopvRule) {
    struct Case {
        std::string price, iopv, date;
        std::optional<double> market_price, want_iopv;
    };
    const std::vector<Case> cases{
        {"4.0", "4.1", "20251212", 4.0, 4.1},
        {"4.0", "6.1", "20251212", 4.0, std::nullopt},
        {"4.0", "1.9", "20251212", 4.0, std::nullopt},
        {"4.0", "2.0", "20251212", 4.0, 2.0},
        {"4.0", "6.0", "20251212", 4.0, 6.0},
        {"4.0", "4.1", "null", 4.0, std::nullopt},
        {"\"-\"", "4.1", "20251212", std::nullopt, std::nullopt},
        {"0", "4.1", "20251212", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto q = parse_eastmoney_etf_quote(Json::parse(fakes::eastmoney_quote_json("510300", c.price, c.iopv, c.date)),
                                           "510300", "u");
        ASSERT_TRUE(q);
        EXPECT_EQ(q->market_price, c.market_price) << c.price << " " << c.iopv;
        EXPECT_EQ(q->iopv, c.want_iopv) << c.price << " " << c.iopv;
        EXPECT_EQ(q->name, "沪深300ETF");
    }
    EXPECT_EQ(parse_eastmoney_etf_quote(Json::parse(fakes::eastmoney_quote_json("510300")), "510500", "u").error(),
              schema("东财ETF行情证券身份不匹配"));
    EXPECT_EQ(parse_eastmoney_etf_quote(Json::parse(R"({"rc":0,"data":null})"), "510300", "u").error(),
              schema("东财ETF行情缺少 data"));
    auto unnamed = parse_eastmoney_etf_quote(Json::parse(R"({"rc":0,"data":{"f57":" 510300 "}})"), "510300", "u");
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->name, "510300");
    EXPECT_EQ(unnamed->source.data_date, std::nullopt);
}

TEST(EtfFundPages, ScaleFeesAndHoldings) {
    auto scale = parse_eastmoney_scale_page(fakes::eastmoney_scale_page(), "u");
    ASSERT_TRUE(scale);
    EXPECT_EQ(scale->aum, 123.45 * 100'000'000.0);
    EXPECT_EQ(scale->aum_as_of, "2025-09-30");
    EXPECT_EQ(parse_eastmoney_scale_page(fakes::eastmoney_scale_page("2025-09-30", "1,234.5"), "u")->aum,
              1234.5 * 100'000'000.0);
    EXPECT_EQ(parse_eastmoney_scale_page(fakes::eastmoney_scale_page("2025-09-30", "0"), "u")->aum, 0.0);
    for (const char* v : {"1000000", "-1", "--"})
        EXPECT_EQ(parse_eastmoney_scale_page(fakes::eastmoney_scale_page("2025-09-30", v), "u").error(),
                  schema("东财ETF净资产无效"));
    EXPECT_EQ(parse_eastmoney_scale_page(fakes::eastmoney_scale_page("2025/09/30"), "u").error(),
              schema("东财ETF规模日期无效"));
    EXPECT_EQ(parse_eastmoney_scale_page("<p>none</p>", "u").error(), schema("东财ETF规模表缺失"));
    EXPECT_EQ(
        parse_eastmoney_scale_page("<table><tr><th>日期</th><th>期末净资产（亿元）</th></tr></table>", "u").error(),
        schema("东财ETF规模表为空或列数不符"));

    auto fees = parse_eastmoney_fee_page(fakes::eastmoney_fee_page(), "u");
    ASSERT_TRUE(fees);
    EXPECT_EQ(fees->fees.management_fee_percent, 0.5);
    EXPECT_EQ(fees->fees.custodian_fee_percent, 0.1);
    EXPECT_EQ(fees->fees.service_fee_percent, std::nullopt);
    EXPECT_EQ(find_fee_percent("管理费率</td>" + std::string(320, ' ') + "<td>0.5</td>", "管理费率"), std::nullopt);

    auto holdings = parse_eastmoney_holdings_page(fakes::eastmoney_holdings_page(12), "u");
    ASSERT_TRUE(holdings);
    ASSERT_EQ(holdings->holdings.size(), 10u);
    EXPECT_EQ(holdings->holdings[0].shares, 123400.0);
    EXPECT_EQ(holdings->holdings[0].market_value, 187654300.0);
    EXPECT_EQ(find_date_after_marker("截止至：" + std::string(503, 'x') + "2025-09-30", "截止至："), std::nullopt);
    EXPECT_EQ(find_date_after_marker("截止至：<font>2025-09-30</font>", "截止至："), "2025-09-30");

    // One edited cell of the first row, and the expected failure (none: accepted).
    struct Case {
        std::string from, to;
        std::optional<MarketError> error;
    };
    const std::vector<Case> cases{
        {"<td>1</td>", "<td>1.5</td>", schema("东财ETF持仓序号无效")},
        {"<td>1</td>", "<td>0</td>", schema("东财ETF持仓序号无效")},
        {"<td>1</td>", "<td>2.0</td>", std::nullopt},
        {">600001</a>", ">-</a>", schema("东财ETF持仓核心字段无效")},
        {"<a>股票1</a>", "<a> </a>", schema("东财ETF持仓核心字段无效")},
        {"10.5%", "100.5%", schema("东财ETF持仓核心字段无效")},
        {"<td class='tor'>12.34</td>", "<td class='tor'>-</td>", std::nullopt},
        {"<th>股票名称</th>", "<th>名称</th>", schema("公开源表头缺少“股票名称”，拒绝按位置猜列")},
        {"<td>1</td>", "", schema("东财ETF持仓列数与表头不符")},
    };
    for (const Case& c : cases) {
        std::string page = fakes::eastmoney_holdings_page(3);
        page.replace(page.find(c.from), c.from.size(), c.to);
        auto got = parse_eastmoney_holdings_page(page, "u");
        if (c.error) {
            ASSERT_FALSE(got) << c.to;
            EXPECT_EQ(got.error(), *c.error);
        } else {
            EXPECT_TRUE(got) << c.to;
        }
    }
}

// The header cells as fund pages write them: a line break of the markup inside a header, and the last header of
// funds holding Hong Kong stocks (the same unit, ten thousand yuan).
TEST(EtfFundPages, HoldingsHeaderShapes) {
    const std::string shares = "<th class='cgs'>持股数（万股）</th>";
    const std::string value = "<th class='last ccs'>持仓市值（万元）</th>";
    struct Case {
        std::string shares, value;
        std::optional<MarketError> error;
    };
    const std::vector<Case> cases{
        {"<th class='cgs'>持股数 <br />（万股）</th>", value, std::nullopt},
        {"<th class='cgs'>持股数<br/>\n\t（万股）</th>", value, std::nullopt},
        {shares, "<th class='last ccs'>持仓市值（万元人民币）</th>", std::nullopt},
        {"<th class='cgs'>持股数<br />（万股）</th>", "<th class='last ccs'>持仓市值<br />（万元人民币）</th>",
         std::nullopt},
        {shares, "<th class='last ccs'>持仓市值（万美元）</th>",
         schema("公开源表头缺少“持仓市值（万元）”，拒绝按位置猜列")},
    };
    for (const Case& c : cases) {
        std::string page = fakes::eastmoney_holdings_page(3);
        page.replace(page.find(shares), shares.size(), c.shares);
        page.replace(page.find(value), value.size(), c.value);
        auto got = parse_eastmoney_holdings_page(page, "u");
        if (c.error) {
            ASSERT_FALSE(got) << c.shares << c.value;
            EXPECT_EQ(got.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(got) << c.shares << c.value << ": " << got.error().display();
        ASSERT_EQ(got->holdings.size(), 3u);
        EXPECT_EQ(got->holdings[0].shares, 123400.0);
        EXPECT_EQ(got->holdings[0].market_value, 187654300.0);
    }
}

TEST(EtfSsgaPage, ValuesDatesAndWindow) {
    auto plain = parse_spy_fund_page(fakes::ssga_fund_page(false), "u");
    auto escaped = parse_spy_fund_page(fakes::ssga_fund_page(true), "u");
    ASSERT_TRUE(plain);
    ASSERT_TRUE(escaped);
    EXPECT_EQ(plain->nav_per_share, escaped->nav_per_share);
    EXPECT_EQ(plain->aum_as_of, "2025-12-11");
    EXPECT_EQ(plain->expense_ratio_percent, 0.0945);
    auto edit = [](std::string from, std::string to) {
        std::string page = fakes::ssga_fund_page();
        page.replace(page.find(from), from.size(), to);
        return parse_spy_fund_page(page, "u");
    };
    EXPECT_EQ(edit("\"originalValue\":\"681.92\"", "\"originalValue\":\"\"").error(), schema("SSGA SPY NAV 缺失"));
    EXPECT_EQ(edit("0.0945", "0")->expense_ratio_percent, 0.0);
    EXPECT_EQ(edit("Dec 12 2025", "12/12/2025").error(), schema("SSGA SPY NAV 日期缺失"));
    EXPECT_EQ(edit("Dec 11, 2025", "soon")->aum_as_of, "2025-12-12");
    // The window is 1800 bytes after marker A: the closing quote at its last byte is inside, one further is not,
    // and a marker B crossing the end is not found.
    EXPECT_EQ(find_quoted_value_after("A" + std::string(1795, ' ') + "B:\"x\"", "A", "B:\""), "x");
    EXPECT_EQ(find_quoted_value_after("A" + std::string(1796, ' ') + "B:\"x\"", "A", "B:\""), std::nullopt);
    EXPECT_EQ(find_quoted_value_after("A" + std::string(1798, ' ') + "B:\"\"", "A", "B:\""), std::nullopt);
}

TEST(EtfAssembly, PremiumRule) {
    EXPECT_EQ(premium_discount_percent(4.0, 4.1), -2.439);
    EXPECT_EQ(premium_discount_percent(1.234, 1.23), 0.3252);
    EXPECT_EQ(premium_discount_percent(2.0, 1.6), 25.0);
    EXPECT_EQ(premium_discount_percent(3.0, 3.0), 0.0);
    EXPECT_EQ(premium_discount_percent(std::nullopt, 3.0), std::nullopt);
    EXPECT_EQ(premium_discount_percent(std::numeric_limits<double>::quiet_NaN(), 3.0), std::nullopt);
}

TEST(EtfAssembly, OnlyFeesSucceedingAndSpyOutcomes) {
    EastmoneyEtfParts parts{std::unexpected(MarketError::source_empty()),
                            std::unexpected(MarketError::source_timeout("东财ETF行情请求超过4秒")),
                            std::unexpected(MarketError::network_error("x")),
                            parse_eastmoney_fee_page(fakes::eastmoney_fee_page(), "fee-url"),
                            std::unexpected(MarketError::source_empty())};
    const auto r = assemble_a_share_etf(sh_asset(), std::move(parts));
    EXPECT_EQ(r.warnings, (std::vector<std::string>{
                              "日终净值未取到: source empty", "市价/IOPV未取到: source timeout: 东财ETF行情请求超过4秒",
                              "基金规模未取到: network error: x", "基金持仓未取到: source empty"}));
    ASSERT_EQ(r.sources.size(), 1u);
    EXPECT_EQ(r.sources[0].data_date, std::nullopt);
    EXPECT_TRUE(r.degraded);
    EXPECT_EQ(r.name, "510300");

    EastmoneyEtfParts no_iopv{
        parse_eastmoney_nav(Json::parse(fakes::eastmoney_nav_json()), "u"),
        parse_eastmoney_etf_quote(Json::parse(fakes::eastmoney_quote_json("510300", "4", "9")), "510300", "u"),
        parse_eastmoney_scale_page(fakes::eastmoney_scale_page(), "u"),
        parse_eastmoney_fee_page(fakes::eastmoney_fee_page(), "u"),
        parse_eastmoney_holdings_page(fakes::eastmoney_holdings_page(2), "u")};
    const auto n = assemble_a_share_etf(sh_asset(), std::move(no_iopv));
    EXPECT_EQ(n.warnings, std::vector<std::string>{std::string(ETF_NO_IOPV_NOTE)});
    EXPECT_EQ(n.premium_discount_percent, std::nullopt);
    EXPECT_EQ(n.sources.size(), 5u);

    AssetKey spy{"us", "SPY", "etf", std::nullopt, "USD", {"107.SPY", std::nullopt, std::nullopt}};
    const auto s = assemble_spy_etf(
        spy, {std::unexpected(schema("SSGA SPY NAV 缺失")), std::unexpected(MarketError::source_rate_limited())});
    EXPECT_EQ(s.warnings, (std::vector<std::string>{"SPY发行商NAV/规模/费率未取到: schema changed: SSGA SPY NAV 缺失",
                                                    "SPY发行商每日持仓未取到: rate limited"}));
    EXPECT_EQ(s.limitations.size(), 3u);
    EXPECT_TRUE(s.sources.empty());
}

}  // namespace
}  // namespace tw::market::etf
