// fetch_financials through tidewell-invoke against the fake datacenter host.
#include <gtest/gtest.h>

#include "fakes/financials_fake.hpp"
#include "util/json.hpp"

namespace tw::test {
namespace {

// Each test sets the fake's reply, if the default does not suit, and runs the command. Successful
// runs are parsed in the test itself, and failures go through error_of.
class FinancialRows : public ::testing::Test {
protected:
    FinancialsFake fake;

    InvokeResult invoke(const std::string& args) {
        return run_tidewell_invoke(TIDEWELL_INVOKE_BIN, "fetch_financials", args, fake.endpoint_env());
    }
    // Checks for exit code 1 and returns the error, which this command prints as a bare JSON
    // string. Output that is not JSON makes parse throw, which fails the test.
    Json error_of(const std::string& args) {
        const InvokeResult r = invoke(args);
        EXPECT_EQ(r.exit_code, 1) << r.output;
        return Json::parse(r.output);
    }
};

// Rows keep the order of the reply. The code is trimmed and the market lowercased before both are
// used in the answer and the filter.
TEST_F(FinancialRows, RowsInReplyOrder) {
    const InvokeResult r = invoke(R"({"code":" 600000 ","market":"SH"})");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const Json d = Json::parse(r.output);
    EXPECT_EQ(d["kind"], "financials");
    EXPECT_EQ(d["code"], "600000");
    EXPECT_EQ(d["market"], "sh");
    EXPECT_EQ(d["name"], "浦发银行");
    EXPECT_EQ(d["dataDate"], "2024-09-30");
    EXPECT_EQ(d["source"]["name"], "东方财富");
    EXPECT_EQ(d["source"]["url"],
              fake.base_url() +
                  "/api/data/v1/get?sortColumns=REPORT_DATE&sortTypes=-1&pageSize=8&pageNumber=1&"
                  "reportName=RPT_F10_FINANCE_MAINFINADATA&columns=ALL&filter=%28SECUCODE%3D%22600000.SH%22%29&"
                  "source=WEB&client=WEB");
    ASSERT_EQ(d["records"].size(), 2u);  // the row without a report date is dropped
    // The figures are the source's own: growth 8 and gross margin 30, where
    // fetch_financial_reports shows 10 and 33.333333 derived from the statements.
    EXPECT_EQ(d["records"][0], Json::parse(R"({"reportDate":"2024-09-30","reportType":"2024三季报",
        "noticeDate":"2024-10-30","revenue":1000,"revenueYoyPercent":8,"netProfit":150,"netProfitYoyPercent":-4,
        "deductedNetProfit":140,"roePercent":7.2,"grossMarginPercent":30,"netMarginPercent":14,"eps":0.5,
        "currency":"CNY"})"));
    const Json& second = d["records"][1];
    EXPECT_EQ(second["reportType"], "中报");
    // Absent fields appear as null, so each record keeps the same keys.
    EXPECT_TRUE(second["noticeDate"].is_null());
    EXPECT_TRUE(second["eps"].is_null());
    EXPECT_TRUE(second["currency"].is_null());
    ASSERT_EQ(fake.count(FinPart::Financials), 1u);
    EXPECT_EQ(fake.requests(FinPart::Financials)[0].request.header("referer"), "https://quote.eastmoney.com");
}

// Goes through unusable replies first, then a usable one with gaps, an HTTP error and refused
// arguments. Each set_default replaces the one before it.
TEST_F(FinancialRows, ReplyRules) {
    // A null result with success true means missing data; the reply below, also with a null
    // result, is reported as having no usable rows.
    fake.set_default(FinPart::Financials, Reply::json(R"({"success":true,"result":null})"));
    EXPECT_EQ(error_of(R"({"code":"600000","market":"sh"})"), "东财财报响应缺少数据");
    // The datacenter's answer for a security without rows.
    fake.set_default(
        FinPart::Financials,
        Reply::json(R"({"version":null,"result":null,"success":false,"message":"返回数据为空","code":9201})"));
    EXPECT_EQ(error_of(R"({"code":"600000","market":"sh"})"), "东财未返回可用财报数据");

    // The date uses slashes and is not accepted, so the only row is dropped and nothing usable
    // remains.
    fake.set_default(FinPart::Financials,
                     Reply::json(R"({"result":{"data":[{"SECURITY_NAME_ABBR":"x","REPORT_DATE":"2024/03/31"}]}})"));
    EXPECT_EQ(error_of(R"({"code":"600000","market":"sh"})"), "东财未返回可用财报数据");

    // The reply has no success flag and is still accepted. The first row has no security name, so
    // the name comes from the second.
    fake.set_default(FinPart::Financials, Reply::json(R"({"result":{"data":[
        {"REPORT_DATE":"2024-03-31 00:00:00","REPORT_DATE_NAME":"","REPORT_TYPE":"一季报"},
        {"SECURITY_NAME_ABBR":"北交样本","REPORT_DATE":"2023-12-31","REPORT_TYPE":" 年报 "},
        {"REPORT_DATE":"2023-09-30"}]}})"));
    const InvokeResult r = invoke(R"({"code":"830799","market":"BJ"})");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const Json d = Json::parse(r.output);
    EXPECT_EQ(d["market"], "bj");
    EXPECT_EQ(d["name"], "北交样本");
    EXPECT_EQ(d["dataDate"], "2024-03-31");
    // An empty REPORT_DATE_NAME is kept as it is; only an absent one falls back to REPORT_TYPE,
    // which is trimmed, as the second row shows. With neither, the type is an empty string.
    EXPECT_EQ(d["records"][0]["reportType"], "");
    EXPECT_EQ(d["records"][1]["reportType"], "年报");
    EXPECT_EQ(d["records"][2]["reportType"], "");
    // The request log is cumulative, so back() picks the request of this run.
    EXPECT_NE(fake.requests(FinPart::Financials).back().request.query.find("filter=%28SECUCODE%3D%22830799.BJ%22%29"),
              std::string::npos);

    fake.set_default(FinPart::Financials, Reply::text("no", "text/plain", 404));
    const Json failed = error_of(R"({"code":"600000","market":"sh"})");
    EXPECT_TRUE(failed.get<std::string>().starts_with("东财财报请求失败: HTTP status client error (404 Not Found)"))
        << failed;

    // Earlier runs have already raised the total, so it is compared with a baseline: a bad code or
    // market must not cause a request.
    const std::size_t before = fake.total();
    EXPECT_EQ(error_of(R"({"code":"6000","market":"sh"})"), "无效的股票代码: 6000");
    EXPECT_EQ(error_of(R"({"code":"600000","market":"hk"})"), "不支持的股票市场: hk");
    EXPECT_EQ(fake.total(), before);
}

}  // namespace
}  // namespace tw::test
