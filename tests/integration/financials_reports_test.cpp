// fetch_financial_reports through tidewell-invoke against the fake Sina and Eastmoney report hosts.
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/financials_fake.hpp"
#include "util/json.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// Exit code and parsed output travel together because a failing command also prints JSON, so the
// error tests check both.
struct Answer {
    int exit_code;
    Json value;
};

// GoogleTest builds a new fixture for each test, so no canned reply or request count carries over
// between tests. A test first prepares replies on fake, then runs the binary through invoke or ok,
// and last compares the printed JSON with the requests that the fake recorded. Replies set after
// the run would have no effect on it.
class FinancialReports : public ::testing::Test {
protected:
    FinancialsFake fake;

    // Runs the binary with the fake's endpoint settings, so its requests reach the fake hosts. The
    // exit code is returned unchecked, since some callers expect a failure.
    Answer invoke(const std::string& args, const std::string& command = "fetch_financial_reports") {
        const InvokeResult r = run_tidewell_invoke(TIDEWELL_INVOKE_BIN, command, args, fake.endpoint_env());
        // The last argument turns parse exceptions off: output that is not JSON becomes a
        // discarded value, and the check below can then print the raw text.
        Json value = Json::parse(r.output, nullptr, false);
        EXPECT_FALSE(value.is_discarded()) << r.output;
        return {r.exit_code, std::move(value)};
    }
    // For runs that must succeed. The check is an EXPECT because GoogleTest's fatal ASSERT needs a
    // function returning void; after a wrong exit code the test therefore goes on with whatever
    // JSON came back.
    Json ok(const std::string& args = R"({"code":"600000","market":"sh"})") {
        Answer a = invoke(args);
        EXPECT_EQ(a.exit_code, 0) << a.value.dump();
        return a.value;
    }
    // Reported source URLs contain the host that was really asked, so expected values are built on
    // the fake's base address.
    std::string url(const std::string& path_and_query) { return fake.base_url() + path_and_query; }
};

// The three statements and the fallback indicators share this path and differ in the source
// parameter: fzb for the balance sheet, llb for cash flow, gjzb for the fallback.
const std::string kSinaPath = "/cn/api/openapi.php/CompanyFinanceService.getFinanceReport2022";

// Keeps the order of the sources, which the tests compare too. Every entry must hold a string
// under name.
std::vector<std::string> names(const Json& sources) {
    std::vector<std::string> out;
    for (const Json& s : sources) out.push_back(s["name"].get<std::string>());
    return out;
}

// The reference case: every part answers at the first try. The other tests change single replies
// and measure their results against the numbers established here.
TEST_F(FinancialReports, AllSixParts) {
    // The input is untidy on purpose: the code loses its spaces and its sh prefix, the market is
    // lowercased, and the unknown key extra is ignored.
    const Json r = ok(R"({"code":" sh600000 ","market":"SH","extra":1})");
    EXPECT_EQ(r["kind"], "deepFinancials");
    EXPECT_EQ(r["code"], "600000");
    EXPECT_EQ(r["market"], "sh");
    EXPECT_EQ(r["name"], "浦发银行");
    // The answer is dated by the newest report period, although the valuation source below carries
    // the later date 2024-10-18.
    EXPECT_EQ(r["dataDate"], "2024-09-30");
    EXPECT_EQ(r["missingSections"], Json::array());
    EXPECT_EQ(r["warnings"], Json::array());
    EXPECT_EQ(r["degraded"], false);
    EXPECT_EQ(r["isStale"], false);

    const Json& sources = r["sources"];
    EXPECT_EQ(names(sources),
              (std::vector<std::string>{"新浪财经·资产负债表", "新浪财经·利润表", "新浪财经·现金流量表",
                                        "东方财富·主要财务指标", "东方财富·历史估值", "东方财富·分红送配"}));
    // One date per source, in the order of the names above. Each part has its own: valuation goes
    // by trading day, and dividends stop at the last year end.
    const std::vector<std::string> dates = {"2024-09-30", "2024-09-30", "2024-09-30",
                                            "2024-09-30", "2024-10-18", "2023-12-31"};
    for (std::size_t i = 0; i < dates.size(); ++i) EXPECT_EQ(sources[i]["dataDate"], dates[i]) << i;
    EXPECT_EQ(sources[0]["url"], url(kSinaPath + "?paperCode=sh600000&source=fzb&type=0&page=1&num=12"));
    EXPECT_EQ(sources[2]["url"], url(kSinaPath + "?paperCode=sh600000&source=llb&type=0&page=1&num=12"));
    // The filter is percent-encoded and decodes to (SECUCODE="600000.SH"), with the market as an
    // upper-case suffix. The valuation and dividend filters below use SECURITY_CODE with the bare
    // six digits instead.
    EXPECT_EQ(sources[3]["url"],
              url("/securities/api/data/get?type=RPT_F10_FINANCE_MAINFINADATA&sty=APP_F10_MAINFINADATA&quoteColumns=&"
                  "filter=%28SECUCODE%3D%22600000.SH%22%29&p=1&ps=12&sr=-1&st=REPORT_DATE&source=HSF10&client=PC"));
    EXPECT_EQ(sources[4]["url"], url("/api/data/v1/get?sortColumns=TRADE_DATE&sortTypes=-1&pageSize=5000&pageNumber=1&"
                                     "reportName=RPT_VALUEANALYSIS_DET&columns=ALL&quoteColumns=&source=WEB&client=WEB&"
                                     "filter=%28SECURITY_CODE%3D%22600000%22%29"));
    EXPECT_EQ(sources[5]["url"], url("/api/data/v1/get?sortColumns=REPORT_DATE&sortTypes=-1&pageSize=20&pageNumber=1&"
                                     "reportName=RPT_SHAREBONUS_DET&columns=ALL&quoteColumns=&source=WEB&client=WEB&"
                                     "filter=%28SECURITY_CODE%3D%22600000%22%29"));

    const Json& periods = r["periods"];
    // Fatal, because the checks below index up to periods[3].
    ASSERT_EQ(periods.size(), 4u);
    std::vector<std::string> period_dates;
    for (const Json& p : periods) period_dates.push_back(p["reportDate"]);
    EXPECT_EQ(period_dates, (std::vector<std::string>{"2024-09-30", "2024-06-30", "2024-03-31", "2023-12-31"}));

    // Two revenue figures are in play for this period: gross margin divides by 900, while net
    // margin and asset turnover use 1000. Swapping them would change every derived value below.
    const Json& q3 = periods[0];
    EXPECT_EQ(q3["reportName"], "2024三季报");
    EXPECT_EQ(q3["noticeDate"], "2024-10-30");
    EXPECT_EQ(q3["currency"], "CNY");
    EXPECT_EQ(q3["audited"], false);
    EXPECT_EQ(q3["balanceSheet"]["totalAssets"], 5000);
    EXPECT_EQ(q3["incomeStatement"]["revenueYoyPercent"], 10);  // item_tongbi 0.1 of BIZTOTINCO
    EXPECT_EQ(q3["cashFlowStatement"]["capitalExpenditure"], 45.5);
    const Json& f = q3["indicators"];
    // The per-share and weighted return figures are not recomputed in these checks; the derived
    // ones start with the growth rates below.
    EXPECT_EQ(f["eps"], 0.5);
    EXPECT_EQ(f["roeWeightedPercent"], 7.2);
    EXPECT_EQ(f["revenueYoyPercent"], 10);          // the statement's value replaces the source's 8
    EXPECT_EQ(f["parentNetProfitYoyPercent"], -5);  // likewise for -4
    EXPECT_EQ(f["grossMarginPercent"], 33.333333);  // (900 - 600) / 900
    EXPECT_EQ(f["netMarginPercent"], 15);           // 150 / 1000
    EXPECT_EQ(f["dupontNetMarginPercent"], 15);
    EXPECT_EQ(f["cashConversionRatio"], 0.8);  // 120 / 150
    EXPECT_EQ(f["freeCashFlow"], 74.5);        // 120 - 45.5
    // The ratio is rounded to six decimals before it becomes a percentage: 45.5 / 120 = 0.379167,
    // hence 37.9167. Gross margin above keeps six decimals after scaling, hence 33.333333.
    EXPECT_EQ(f["capexToOperatingCashPercent"], 37.9167);
    // Averages run from the previous year end to the period end, so the 4000 comes from the
    // 2023-12-31 sheet and not from the preceding quarter.
    EXPECT_EQ(f["dupontAssetTurnover"], 0.222222);     // 1000 / ((4000 + 5000) / 2)
    EXPECT_EQ(f["dupontEquityMultiplier"], 2.368421);  // 4500 / ((1800 + 2000) / 2)
    // The product uses the factors as already rounded. Unrounded factors would give 7.894737, so
    // this value also fixes the order of rounding and multiplying.
    EXPECT_EQ(f["roeDupontPercent"], 7.894729);        // 0.15 * 0.222222 * 2.368421
    // The source's own turnover stays available under a separate key, next to the derived
    // 0.222222.
    EXPECT_EQ(f["totalAssetTurnoverSource"], 0.21);
    EXPECT_EQ(f["debtToAssetsPercent"], 50);

    // The half year repeats the formulas with the same opening balance: average assets are 4400
    // and average equity is 1850, both counted from the year end. The return is 0.15 * 0.145455 *
    // 2.378378 = 0.05189205, or 5.189205 percent.
    const Json& h1 = periods[1]["indicators"];
    EXPECT_EQ(h1["grossMarginPercent"], 30);         // (600 - 420) / 600
    EXPECT_EQ(h1["cashConversionRatio"], 0.833333);  // 80 / 96
    EXPECT_EQ(h1["freeCashFlow"], 50);
    EXPECT_EQ(h1["capexToOperatingCashPercent"], 37.5);
    EXPECT_EQ(h1["dupontAssetTurnover"], 0.145455);     // 640 / 4400
    EXPECT_EQ(h1["dupontEquityMultiplier"], 2.378378);  // 4400 / 1850
    EXPECT_EQ(h1["roeDupontPercent"], 5.189205);

    const Json& q1 = periods[2]["indicators"];
    EXPECT_EQ(q1["grossMarginPercent"], 28.571429);  // 80 / 280
    EXPECT_EQ(q1["cashConversionRatio"], 0.666667);  // 30 / 45
    // A missing input gives null, not zero: free cash flow equal to the whole operating cash flow
    // would look like a real figure.
    EXPECT_TRUE(q1["freeCashFlow"].is_null());       // no capital expenditure
    EXPECT_TRUE(q1["capexToOperatingCashPercent"].is_null());
    EXPECT_EQ(q1["roeDupontPercent"], 2.465745);

    const Json& fy = periods[3];
    EXPECT_EQ(fy["audited"], true);
    EXPECT_EQ(fy["indicators"]["netMarginPercent"], 14.1667);  // 170 / 1200 = 0.141667
    EXPECT_EQ(fy["indicators"]["cashConversionRatio"], 1.176471);
    EXPECT_EQ(fy["indicators"]["capexToOperatingCashPercent"], 45);
    EXPECT_TRUE(fy["indicators"]["dupontAssetTurnover"].is_null());  // no 2022 year end among the periods

    // With five samples and a median of 6, the current 6 ranks at 60 percent, which fits counting
    // the samples at or below it: three of five. The whole object is compared, so an added or
    // missing key fails too.
    EXPECT_EQ(r["valuation"], Json::parse(R"({"tradeDate":"2024-10-18","peTtm":6,"peTtmPercentile":60,"peTtmMin":4,
        "peTtmMedian":6,"peTtmMax":8,"sampleCount":5,"historyStartDate":"2024-10-14","historyEndDate":"2024-10-18"})"));
    ASSERT_EQ(r["dividends"].size(), 2u);
    // The raw string needs the delimiter j because the plan text contains a closing parenthesis;
    // the payout ratio shows the same six-decimal rounding before scaling, 0.333333 to 33.3333.
    EXPECT_EQ(r["dividends"][0], Json::parse(R"j({"reportDate":"2023-12-31","noticeDate":"2024-04-20",
        "exDividendDate":"2024-07-10","progress":"实施分配","plan":"10派4.1元(含税)","cashDividendPer10Shares":4.1,
        "dividendYieldPercent":5.12,"payoutRatioPercent":33.3333})j"));
    EXPECT_EQ(r["dividends"][1]["noticeDate"], "2023-04-01");
    EXPECT_EQ(r["dividends"][1]["payoutRatioPercent"], 20);

    // Six requests in total, one for each part listed below, also prove that the Sina indicator
    // fallback was not contacted.
    EXPECT_EQ(fake.total(), 6u);
    for (FinPart part : {FinPart::BalanceSheet, FinPart::IncomeStatement, FinPart::CashFlow, FinPart::Indicators,
                         FinPart::Valuation, FinPart::Dividends}) {
        EXPECT_EQ(fake.count(part), 1u);
    }
    // The Referer follows the host being asked, so one part of each host is enough here.
    EXPECT_EQ(fake.requests(FinPart::CashFlow).at(0).request.header("referer"), "https://finance.sina.com.cn/");
    EXPECT_EQ(fake.requests(FinPart::Dividends).at(0).request.header("referer"), "https://data.eastmoney.com/");
}

// Fails one part at a time and checks that the loss stays local: one missing section, one warning,
// one source fewer, and all four periods still present. Indicators are left out of the table
// because their failure starts a fallback, which IndicatorFallback covers.
TEST_F(FinancialReports, EachPartFailingAlone) {
    struct Case {
        FinPart part;
        const char* section;
        const char* warning;
        const char* missing_source;
    };
    const Case cases[] = {
        {FinPart::BalanceSheet, "balanceSheet",
         "资产负债表未取到: source unavailable: 新浪财报 HTTP 500 Internal Server Error", "新浪财经·资产负债表"},
        {FinPart::IncomeStatement, "incomeStatement",
         "利润表未取到: source unavailable: 新浪财报 HTTP 500 Internal Server Error", "新浪财经·利润表"},
        {FinPart::CashFlow, "cashFlowStatement",
         "现金流量表未取到: source unavailable: 新浪财报 HTTP 500 Internal Server Error", "新浪财经·现金流量表"},
        {FinPart::Valuation, "valuation",
         "PE 历史分位未取到: source unavailable: 东方财富财报 HTTP 500 Internal Server Error", "东方财富·历史估值"},
        {FinPart::Dividends, "dividends",
         "分红记录未取到: source unavailable: 东方财富财报 HTTP 500 Internal Server Error", "东方财富·分红送配"},
    };
    for (const Case& c : cases) {
        // Without the reset, the previous case's failure would stay in force and its requests
        // would be added to the counts below.
        fake.reset();
        fake.set_default(c.part, Reply::text("down", "text/plain", 500));
        const Json r = ok();
        EXPECT_EQ(r["missingSections"], Json::array({c.section})) << c.section;
        EXPECT_EQ(r["warnings"], Json::array({c.warning})) << c.section;
        EXPECT_EQ(r["degraded"], true);
        EXPECT_EQ(r["isStale"], false);
        const auto got = names(r["sources"]);
        EXPECT_EQ(got.size(), 5u);
        EXPECT_EQ(std::find(got.begin(), got.end(), c.missing_source), got.end()) << c.section;
        EXPECT_EQ(r["periods"].size(), 4u);
        EXPECT_EQ(r["name"], "浦发银行");
        EXPECT_EQ(fake.count(c.part), 2u) << c.section;  // retried once
        // Five parts answer once and the failing one is tried twice: 5 + 2 = 7.
        EXPECT_EQ(fake.total(), 7u) << c.section;
        if (c.part == FinPart::Valuation) {
            EXPECT_TRUE(r["valuation"].is_null());
        }
        if (c.part == FinPart::Dividends) {
            // Lost dividends give an empty array while a lost valuation gives null, so only
            // missingSections tells a failed dividend request from a company without any.
            EXPECT_EQ(r["dividends"], Json::array());
        }
        if (c.part == FinPart::BalanceSheet) {
            EXPECT_TRUE(r["periods"][0]["balanceSheet"].is_null());
            // Turnover needs balance sheet totals and becomes null, whereas gross margin needs
            // only the income statement and keeps its derived value.
            EXPECT_TRUE(r["periods"][0]["indicators"]["dupontAssetTurnover"].is_null());
            EXPECT_EQ(r["periods"][0]["indicators"]["grossMarginPercent"], 33.333333);
        }
    }
}

// The first half lets the Sina fallback replace the failed indicators; the second lets both fail,
// together with valuation and dividends.
TEST_F(FinancialReports, IndicatorFallback) {
    fake.set_default(FinPart::Indicators, Reply::text("down", "text/plain", 502));
    const Json r = ok();
    EXPECT_EQ(r["missingSections"], Json::array());
    // A successful fallback leaves a warning but no missing section, and degraded follows the
    // missing sections.
    EXPECT_EQ(r["degraded"], false);
    EXPECT_EQ(r["warnings"],
              Json::array({"东财财务指标未取到，已回退新浪: source unavailable: 东方财富财报 HTTP 502 Bad Gateway"}));
    // The fallback takes the fourth place, where the primary indicator source would stand, so the
    // order of sources does not change.
    EXPECT_EQ(r["sources"][3]["name"], "新浪财经·主要财务指标（回退）");
    EXPECT_EQ(r["sources"][3]["url"], url(kSinaPath + "?paperCode=sh600000&source=gjzb&type=0&page=1&num=12"));
    EXPECT_EQ(r["name"], "浦发银行");  // from the valuation part
    const Json& q3 = r["periods"][0];
    // The fallback rows name the period without its year; the primary source gave 2024三季报.
    EXPECT_EQ(q3["reportName"], "三季报");
    EXPECT_EQ(q3["indicators"]["roeWeightedPercent"], 7.1);
    EXPECT_TRUE(q3["indicators"]["roicPercent"].is_null());
    EXPECT_EQ(r["periods"][3]["reportName"], "年报");  // no indicator row: named from the date
    EXPECT_EQ(fake.count(FinPart::SinaIndicators), 1u);
    // The fallback runs after the six.
    const auto log = fake.requests();
    EXPECT_EQ(log.back().part, FinPart::SinaIndicators);

    // The reset also drops the 502 set above, so it has to be set again.
    fake.reset();
    fake.set_default(FinPart::Indicators, Reply::text("down", "text/plain", 502));
    fake.script(FinPart::SinaIndicators, {Reply::json(R"({"result":{"status":{"code":3}}})")});
    fake.set_default(FinPart::Valuation, Reply::json(R"({"success":false,"message":"维护中"})"));
    // The only row has no report date and is unusable, which counts as an empty source, the same
    // as no rows at all.
    fake.set_default(FinPart::Dividends, Reply::json(R"({"success":true,"result":{"data":[{"REPORT_DATE":null}]}})"));
    const Json both = ok();
    // Missing sections come in alphabetical order, while warnings follow the order of the parts,
    // so the two arrays cannot be matched by index.
    EXPECT_EQ(both["missingSections"], Json::array({"dividends", "financialIndicators", "valuation"}));
    EXPECT_EQ(both["warnings"],
              Json::array(
                  {"财务指标未取到: 东财 source unavailable: 东方财富财报 HTTP 502 Bad Gateway; 新浪回退 source "
                   "unavailable: 新浪财务指标业务状态码 3",
                   "PE 历史分位未取到: source unavailable: 东财历史估值失败: 维护中", "分红记录未取到: source empty"}));
    // The name came from valuation in the first half; with that part failing as well it is an
    // empty string, not null.
    EXPECT_EQ(both["name"], "");
    EXPECT_EQ(both["periods"][0]["reportName"], "三季报");
    EXPECT_EQ(fake.count(FinPart::SinaIndicators), 1u);  // an envelope error is not retried
    EXPECT_EQ(fake.count(FinPart::Valuation), 1u);
}

// Separates failures that earn a second try from those that do not. Scripted replies are used up
// first and the canned default follows, so a single 429 recovers and two in a row exhaust both
// tries.
TEST_F(FinancialReports, RetryRules) {
    fake.script(FinPart::BalanceSheet, {Reply::text("", "text/plain", 429)});
    fake.script(FinPart::IncomeStatement, {Reply::text("", "text/plain", 429), Reply::text("", "text/plain", 429)});
    fake.script(FinPart::CashFlow, {Reply::text("{oops", "application/json")});
    // A null result counts as a changed schema, while the empty data array on the next line counts
    // as an empty source; neither is retried.
    fake.script(FinPart::Valuation, {Reply::json(R"({"success":true,"result":null})")});
    fake.script(FinPart::Dividends, {Reply::json(R"({"success":true,"result":{"data":[]}})")});
    const Json r = ok();
    EXPECT_EQ(fake.count(FinPart::BalanceSheet), 2u);  // 429, then the canned reply
    EXPECT_EQ(fake.count(FinPart::IncomeStatement), 2u);
    EXPECT_EQ(fake.count(FinPart::CashFlow), 1u);  // not JSON: never retried
    EXPECT_EQ(fake.count(FinPart::Valuation), 1u);
    EXPECT_EQ(fake.count(FinPart::Dividends), 1u);
    EXPECT_EQ(r["missingSections"], Json::array({"cashFlowStatement", "dividends", "incomeStatement", "valuation"}));
    ASSERT_EQ(r["warnings"].size(), 4u);
    EXPECT_EQ(r["warnings"][0], "利润表未取到: rate limited");
    // Only the start is compared, because the parser's own message follows it.
    EXPECT_TRUE(
        r["warnings"][1].get<std::string>().starts_with("现金流量表未取到: schema changed: 新浪JSON 解析失败: "));
    EXPECT_EQ(r["warnings"][2], "PE 历史分位未取到: schema changed: 东财历史估值缺少 result.data");
    EXPECT_EQ(r["warnings"][3], "分红记录未取到: source empty");
    const auto sheets = fake.requests(FinPart::BalanceSheet);
    // The second try waits before it is sent; the gap is measured where the requests arrive.
    EXPECT_GE(sheets[1].received - sheets[0].received, 180ms);
}

// All three replies have HTTP status 200, so each failure comes from reading the envelope.
TEST_F(FinancialReports, SinaEnvelopeErrors) {
    // A status code given as the string "0" passes as success, since the complaint is about the
    // report list; an empty list is treated like an absent one.
    fake.set_default(FinPart::BalanceSheet,
                     Reply::json(R"({"result":{"status":{"code":"0"},"data":{"report_list":[]}}})"));
    fake.set_default(FinPart::IncomeStatement, Reply::json(R"({"result":{"status":{"code":1}}})"));
    fake.set_default(FinPart::CashFlow, Reply::json(R"({"status":"ok"})"));
    const Json r = ok();
    EXPECT_EQ(r["warnings"], Json::array({"资产负债表未取到: schema changed: 新浪资产负债表缺少 report_list",
                                          "利润表未取到: source unavailable: 新浪利润表业务状态码 1",
                                          "现金流量表未取到: schema changed: 新浪现金流量表缺少状态码"}));
    // Statements all failed, indicators arrived and nothing is cached: the indicator-only periods are returned.
    EXPECT_EQ(r["missingSections"], Json::array({"balanceSheet", "cashFlowStatement", "incomeStatement"}));
    EXPECT_EQ(r["degraded"], true);
    ASSERT_EQ(r["periods"].size(), 4u);
    EXPECT_TRUE(r["periods"][0]["incomeStatement"].is_null());
    // With the income statement present this figure is 33.333333, computed from 900 and 600.
    EXPECT_EQ(r["periods"][0]["indicators"]["grossMarginPercent"], 30);  // the source's value, nothing derived
    // One request per part: envelope errors are not retried.
    EXPECT_EQ(fake.total(), 6u);
}

// The command fails as a whole only when the statements and both indicator sources are lost, and
// its error is then an object with code and message. Losing the three statements alone still
// succeeds, as SinaEnvelopeErrors shows.
TEST_F(FinancialReports, TotalFailure) {
    for (FinPart part : {FinPart::BalanceSheet, FinPart::IncomeStatement, FinPart::CashFlow, FinPart::Indicators,
                         FinPart::SinaIndicators, FinPart::Valuation, FinPart::Dividends}) {
        fake.set_default(part, Reply::text("down", "text/plain", 503));
    }
    const Answer a = invoke(R"({"code":"600000","market":"sh"})");
    EXPECT_EQ(a.exit_code, 1);
    EXPECT_EQ(a.value, Json::parse(R"({"code":"SOURCE_UNAVAILABLE","message":"多期财报三表与指标均未取到"})"));
    EXPECT_EQ(fake.total(), 14u);  // seven requests, each tried twice
    EXPECT_EQ(fake.requests().back().part, FinPart::SinaIndicators);
}

// Checks the requested row count as the hosts see it, then the arguments that must be refused
// before any request goes out.
TEST_F(FinancialReports, PeriodsArgument) {
    struct Case {
        const char* args;
        const char* num;
    };
    // Absent and null both mean 12; other whole numbers are clamped to 4 through 20, so 3 becomes
    // 4 and 21 becomes 20. The last value is the largest unsigned 64-bit integer and must clamp to
    // 20 instead of wrapping.
    const Case accepted[] = {
        {R"({"code":"600000","market":"sh"})", "12"},
        {R"({"code":"600000","market":"sh","periods":null})", "12"},
        {R"({"code":"600000","market":"sh","periods":0})", "4"},
        {R"({"code":"600000","market":"sh","periods":3})", "4"},
        {R"({"code":"600000","market":"sh","periods":13})", "13"},
        {R"({"code":"600000","market":"sh","periods":21})", "20"},
        {R"({"code":"600000","market":"sh","periods":18446744073709551615})", "20"},
    };
    for (const Case& c : accepted) {
        fake.reset();
        const Json r = ok(c.args);
        const auto sheet = fake.requests(FinPart::BalanceSheet);
        ASSERT_EQ(sheet.size(), 1u) << c.args;
        EXPECT_TRUE(sheet[0].request.query.ends_with(std::string("&num=") + c.num)) << sheet[0].request.query;
        const auto indicators = fake.requests(FinPart::Indicators);
        // The trailing ampersand ends the match, so ps=4 cannot be satisfied by a longer number
        // such as 40.
        EXPECT_NE(indicators.at(0).request.query.find(std::string("&ps=") + c.num + "&"), std::string::npos);
        EXPECT_LE(r["periods"].size(), 12u);
    }
    fake.reset();
    // Periods must be written as a non-negative integer: 12.0 and "12" are refused although their
    // value would fit. The last two inputs have a code of the wrong type and no code at all.
    for (const char* args :
         {R"({"code":"600000","market":"sh","periods":2.5})", R"({"code":"600000","market":"sh","periods":-1})",
          R"({"code":"600000","market":"sh","periods":12.0})", R"({"code":"600000","market":"sh","periods":"12"})",
          R"({"code":600000,"market":"sh"})", R"({"market":"sh"})"}) {
        const Answer a = invoke(args);
        EXPECT_EQ(a.exit_code, 1) << args;
        // Argument errors are a bare JSON string naming the key and the command, unlike the object
        // returned for a well-formed but unsupported code or market below.
        ASSERT_TRUE(a.value.is_string()) << args;
        const std::string key = std::string(args).find("periods") != std::string::npos ? "`periods`" : "`code`";
        EXPECT_NE(a.value.get<std::string>().find(key), std::string::npos) << a.value;
        EXPECT_NE(a.value.get<std::string>().find("fetch_financial_reports"), std::string::npos) << a.value;
    }
    EXPECT_EQ(fake.total(), 0u);

    const Answer bad_code = invoke(R"({"code":"60051","market":"sh"})");
    EXPECT_EQ(bad_code.value, Json::parse(R"({"code":"SOURCE_UNAVAILABLE","message":"A 股代码必须是 6 位数字"})"));
    const Answer bad_market = invoke(R"({"code":"600000","market":"hk"})");
    EXPECT_EQ(bad_market.value,
              Json::parse(R"({"code":"SOURCE_UNAVAILABLE","message":"多期财报仅支持 sh/sz/bj A 股"})"));
    EXPECT_EQ(fake.total(), 0u);
}

// Watches the request gate from the receiving side: at most two requests in flight, with starts
// spaced by 160 ms.
TEST_F(FinancialReports, GateObservedByTheHosts) {
    // The delay must be well above two spacings (320 ms); otherwise the third request would arrive
    // equally late with or without a permit limit.
    fake.set_delay(500ms);
    ok();
    const auto log = fake.requests();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_LE(fake.max_in_flight(), 2u);
    // Arrival times carry each request's connection latency: one gap is bounded loosely (a missing spacing shows as
    // a gap near zero), the whole run of five spacings tightly.
    for (std::size_t i = 1; i < log.size(); ++i) {
        EXPECT_GE(log[i].received - log[i - 1].received, 100ms) << i;
    }
    // Five spacings make 800 ms, and 60 ms are allowed for latency, which leaves a lower bound of
    // 740 ms.
    EXPECT_GE(log.back().received - log.front().received, 5 * 160ms - 60ms);
    // With 500 ms replies the third request waits for a permit, not just for the spacing.
    EXPECT_GE(log[2].received - log[0].received, 500ms);
}

}  // namespace
}  // namespace tw::test
