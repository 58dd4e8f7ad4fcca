// The JSON form of the deep financials record, and the validation of a report target.
#include <gtest/gtest.h>

#include <limits>

#include "market/financial_records.hpp"
#include "market/financials/report_target.hpp"
#include "util/json_dump.hpp"

namespace tw::market {
namespace {

// Converts partly filled DeepFinancials records to JSON and checks key names, key order and how
// absent values appear, then checks how a code and a market become a report target. The helper
// lists keys in iteration order, so its comparisons hold only while Json keeps insertion order; a
// sorted map would put code before kind. The first test looks mainly at the converted value, the
// second at the dumped text, where escaping counts too. The target test shares nothing with the
// records and runs a table of inputs.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

TEST(FinancialsRecord, EveryKeyInOrderAbsentAsNull) {
    DeepFinancials record;
    record.code = "600000";
    record.market = "sh";
    record.data_date = "2024-03-31";
    ReportPeriod only_indicators;
    only_indicators.report_date = "2024-03-31";
    only_indicators.report_name = "一季报";
    only_indicators.indicators.eps = 0.5;
    // NaN and infinity have no JSON form and must become null. The is_null checks below look at
    // the converted value, so the conversion itself has to replace them; leaving that to the dump
    // would not pass.
    only_indicators.indicators.roa_percent = std::numeric_limits<double>::quiet_NaN();
    only_indicators.indicators.quick_ratio = std::numeric_limits<double>::infinity();
    ReportPeriod statements;
    statements.report_date = "2023-12-31";
    statements.report_name = "年报";
    statements.audited = false;
    // These statements are present but empty, so each must come out as an object with its full set
    // of keys, while the unset ones of the first period come out as null.
    statements.balance_sheet = BalanceSheet{};
    statements.income_statement = IncomeStatement{};
    statements.cash_flow_statement = CashFlowStatement{};
    record.periods = {only_indicators, statements};
    record.dividends = {DividendRecord{"2023-12-31"}};
    record.sources = {DatedDataSource{"新浪财经·资产负债表", "https://a/b?c=1", std::nullopt}};

    const Json j = record;
    EXPECT_EQ(keys(j),
              (std::vector<std::string>{"kind", "code", "market", "name", "dataDate", "periods", "valuation",
                                        "dividends", "sources", "missingSections", "warnings", "degraded", "isStale"}));
    EXPECT_EQ(j["kind"], "deepFinancials");
    EXPECT_EQ(j["name"], "");  // an empty text, never null
    EXPECT_TRUE(j["valuation"].is_null());
    // Lists without entries are empty arrays, not null, so a consumer can loop over them directly.
    EXPECT_EQ(j["missingSections"], Json::array());
    EXPECT_EQ(j["warnings"], Json::array());

    const Json& p0 = j["periods"][0];
    EXPECT_EQ(keys(p0),
              (std::vector<std::string>{"reportDate", "reportName", "noticeDate", "currency", "audited", "balanceSheet",
                                        "incomeStatement", "cashFlowStatement", "indicators"}));
    EXPECT_TRUE(p0["balanceSheet"].is_null() && p0["incomeStatement"].is_null() && p0["cashFlowStatement"].is_null());
    EXPECT_TRUE(p0["audited"].is_null());
    // The full key list is expected although just three indicators were set, so an unset one must
    // keep its place with null.
    EXPECT_EQ(keys(p0["indicators"]), (std::vector<std::string>{"eps",
                                                                "roeWeightedPercent",
                                                                "roeDupontPercent",
                                                                "roicPercent",
                                                                "roaPercent",
                                                                "grossMarginPercent",
                                                                "netMarginPercent",
                                                                "dupontNetMarginPercent",
                                                                "dupontAssetTurnover",
                                                                "dupontEquityMultiplier",
                                                                "totalAssetTurnoverSource",
                                                                "equityMultiplierSource",
                                                                "cashConversionRatio",
                                                                "operatingCashToRevenueRatio",
                                                                "revenueYoyPercent",
                                                                "parentNetProfitYoyPercent",
                                                                "debtToAssetsPercent",
                                                                "currentRatio",
                                                                "quickRatio",
                                                                "freeCashFlow",
                                                                "capexToOperatingCashPercent"}));
    EXPECT_EQ(p0["indicators"]["eps"], 0.5);
    EXPECT_TRUE(p0["indicators"]["roaPercent"].is_null());
    EXPECT_TRUE(p0["indicators"]["quickRatio"].is_null());

    const Json& p1 = j["periods"][1];
    EXPECT_EQ(p1["audited"], false);
    EXPECT_EQ(keys(p1["balanceSheet"]),
              (std::vector<std::string>{"cashAndEquivalents", "accountsReceivable", "inventory", "currentAssets",
                                        "totalAssets", "goodwill", "shortTermBorrowings", "longTermBorrowings",
                                        "currentLiabilities", "totalLiabilities", "parentEquity", "totalEquity"}));
    EXPECT_EQ(keys(p1["incomeStatement"]),
              (std::vector<std::string>{"totalRevenue", "revenue", "operatingCost", "sellingExpense",
                                        "administrativeExpense", "researchExpense", "financeExpense", "operatingProfit",
                                        "totalProfit", "incomeTaxExpense", "netProfit", "parentNetProfit",
                                        "revenueYoyPercent", "parentNetProfitYoyPercent"}));
    EXPECT_EQ(keys(p1["cashFlowStatement"]),
              (std::vector<std::string>{"operatingCashFlow", "investingCashFlow", "financingCashFlow",
                                        "capitalExpenditure", "netCashIncrease"}));
    EXPECT_EQ(keys(j["dividends"][0]),
              (std::vector<std::string>{"reportDate", "noticeDate", "exDividendDate", "progress", "plan",
                                        "cashDividendPer10Shares", "dividendYieldPercent", "payoutRatioPercent"}));
    // The dump is compact and leaves the Chinese text and the slashes of the address unescaped;
    // the unset date is written as null.
    EXPECT_EQ(util::dump_json(j["sources"]),
              R"([{"name":"新浪财经·资产负债表","url":"https://a/b?c=1","dataDate":null}])");
}

TEST(FinancialsRecord, ValuationAndStaleFlags) {
    DeepFinancials record;
    // Only two dates are set here. The expected text shows that unset numbers become null, while
    // sampleCount is written as 0.
    Valuation v;
    v.trade_date = "2024-03-29";
    v.history_end_date = "2024-03-29";
    record.valuation = v;
    // The second warning holds a quote and a line feed, which the dump must write as the escapes
    // \" and \n.
    record.warnings = {"实时财报源不可用，已回退 24 小时内缓存；请以报告日期为准", "w\"1\n"};
    record.degraded = true;
    record.is_stale = true;
    const std::string text = util::dump_json(Json(record));
    // Searching for one unbroken piece of text checks the order as well as the values: a key added
    // between two others would break the match.
    EXPECT_NE(text.find(R"("valuation":{"tradeDate":"2024-03-29","peTtm":null,"peTtmPercentile":null,"peTtmMin":null,)"
                        R"("peTtmMedian":null,"peTtmMax":null,"sampleCount":0,"historyStartDate":null,)"
                        R"("historyEndDate":"2024-03-29"})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("warnings":["实时财报源不可用，已回退 24 小时内缓存；请以报告日期为准","w\"1\n"],)"
                        R"("degraded":true,"isStale":true})"),
              std::string::npos)
        << text;
    // size() counts bytes: 26 wide characters of 3 bytes each in UTF-8 and 4 ASCII ones, the
    // number 24 and its two blanks, make 78 + 4 = 82.
    EXPECT_EQ(std::string("实时财报源不可用，已回退 24 小时内缓存；请以报告日期为准").size(), 82u);
}

// Outer blanks, the wide U+3000 included, and letter case are ignored, and one market prefix is
// removed before the digits are checked. The market argument decides, so sz600000 with sh gives
// 600000.SH.
TEST(FinancialsTarget, Validation) {
    using financials::ReportTarget;
    using financials::validate_a_share_code;
    struct Case {
        const char* code;
        const char* market;
        std::optional<ReportTarget> expected;
        const char* message;
    };
    const char* code_message = "A 股代码必须是 6 位数字";
    const char* market_message = "多期财报仅支持 sh/sz/bj A 股";
    const Case cases[] = {
        {" SZ000001 ", "SZ", ReportTarget{"000001", "sz", "sz000001", "000001.SZ"}, nullptr},
        {"SH600000", "SH", ReportTarget{"600000", "sh", "sh600000", "600000.SH"}, nullptr},
        {"sz600000", "sh", ReportTarget{"600000", "sh", "sh600000", "600000.SH"}, nullptr},
        {"\u3000830799\u3000", " Bj ", ReportTarget{"830799", "bj", "bj830799", "830799.BJ"}, nullptr},
        {"sh", "sh", std::nullopt, code_message},
        {"60000", "sh", std::nullopt, code_message},
        {"6000001", "sh", std::nullopt, code_message},
        {"60000A", "sh", std::nullopt, code_message},
        {"shsh600000", "sh", std::nullopt, code_message},
        {"６０００００", "sh", std::nullopt, code_message},
        {"600000", "hk", std::nullopt, market_message},
        {"600000", "sha", std::nullopt, market_message},
        {"600000", "", std::nullopt, market_message},
        {"6000", "hk", std::nullopt, code_message},
    };
    for (const Case& c : cases) {
        const auto target = validate_a_share_code(c.code, c.market);
        if (c.expected) {
            ASSERT_TRUE(target) << c.code;
            EXPECT_EQ(*target, *c.expected);
        } else {
            ASSERT_FALSE(target) << c.code;
            // Bad input is returned as an error made by source_unavailable, so the message is what
            // sets the cases apart. It is nullptr for accepted inputs and must be read in this
            // branch only.
            EXPECT_EQ(target.error(), MarketError::source_unavailable(c.message)) << c.code;
        }
    }
}

}  // namespace
}  // namespace tw::market
