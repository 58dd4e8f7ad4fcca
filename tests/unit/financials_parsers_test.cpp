// Reply readers of the Sina statements, the Eastmoney indicator, valuation and dividend parts and the Sina
// indicator fallback.
#include <gtest/gtest.h>

#include "market/financials/eastmoney_reports.hpp"
#include "market/financials/sina_indicator_fallback.hpp"
#include "market/financials/sina_statements.hpp"

namespace tw::market::financials {
namespace {

// Feeds hand-built JSON replies to the Sina and Eastmoney readers and compares the parts, rows and
// errors they return with exact expected values. Small wrappers build the outer envelope of each
// source, so a test states just the inner rows or the one fault it is after. Envelope errors are
// checked apart from the row rules: which dates are accepted, how rows are sorted and cut, which
// item feeds which member, and when a number stays empty. The tests share no state, so their order
// does not matter.
Json sina_reply(const Json& report_list, const Json& code = Json(0)) {
    return Json{{"result", {{"status", {{"code", code}}}, {"data", {{"report_list", report_list}}}}}};
}

// One report_list member with only its items; an empty item array still makes a row, so tests
// about dates and limits can leave the fields out.
Json period(const Json& items) { return Json{{"data", items}}; }

// The checks run from the outside in: status code, then report_list, then the periods. The empty
// reply lacks both code and list, yet the error names the code, which pins that order.
TEST(FinancialsSinaStatement, EnvelopeErrorsNameTheStatement) {
    const Json ok_list = Json::object({{"20231231", period(Json::array())}});
    struct Case {
        Json reply;
        StatementKind kind;
        MarketError expected;
    };
    // A code that cannot be read as a number is a changed schema, while a readable non-zero code
    // means an unavailable source and is quoted in the message, 1 without a fraction and -2.5 with
    // it. An empty report_list, or one whose members have no date as name or no object as value,
    // is merely an empty source.
    const Case cases[] = {
        {Json::object(), StatementKind::BalanceSheet, MarketError::source_schema_changed("新浪资产负债表缺少状态码")},
        {sina_reply(ok_list, Json("x")), StatementKind::IncomeStatement,
         MarketError::source_schema_changed("新浪利润表缺少状态码")},
        {sina_reply(ok_list, Json(1)), StatementKind::CashFlow,
         MarketError::source_unavailable("新浪现金流量表业务状态码 1")},
        {sina_reply(ok_list, Json(-2.5)), StatementKind::CashFlow,
         MarketError::source_unavailable("新浪现金流量表业务状态码 -2.5")},
        {sina_reply(Json::array()), StatementKind::BalanceSheet,
         MarketError::source_schema_changed("新浪资产负债表缺少 report_list")},
        {Json{{"result", {{"status", {{"code", 0}}}}}}, StatementKind::IncomeStatement,
         MarketError::source_schema_changed("新浪利润表缺少 report_list")},
        {sina_reply(Json::object()), StatementKind::BalanceSheet, MarketError::source_empty()},
        {sina_reply(Json::object({{"最新", period(Json::array())}, {"20231231", Json::array()}})),
         StatementKind::BalanceSheet, MarketError::source_empty()},
    };
    for (const Case& c : cases) {
        const auto part = parse_sina_statement(c.reply, c.kind, 8, "u");
        ASSERT_FALSE(part) << c.reply.dump();
        EXPECT_EQ(part.error(), c.expected) << c.reply.dump();
    }
    // A status given as the text 0 passes.
    EXPECT_TRUE(parse_sina_statement(sina_reply(ok_list, Json("0")), StatementKind::BalanceSheet, 8, "u"));
}

// Three names stand for the same day, and the text lists them with the values 3, 2, 1. The
// expected 1, 2, 3 shows that members are taken by ascending name: 2023-12-31 comes before its
// longer form with a time, and both before 20231231, because a hyphen sorts below a digit. The
// sort by date must then be stable, or equal dates would lose that order.
TEST(FinancialsSinaStatement, MembersVisitedByNameThenSortedNewestFirst) {
    const Json list = Json::parse(R"({
        "20231231": {"data": [{"item_field":"CURFDS","item_value":3}], "is_audit":"是"},
        "2023-12-31 00:00:00": {"data": [{"item_field":"CURFDS","item_value":2}]},
        "2023-12-31": {"data": [{"item_field":"CURFDS","item_value":1}], "publish_date":"20240330",
                       "rCurrency":" CNY ", "is_audit": 2},
        "2024-03-31": {"data": [], "rCurrency":"  ", "is_audit":" YES "},
        "最新": {"data": []}
    })");
    const auto part = parse_sina_statement(sina_reply(list), StatementKind::BalanceSheet, 12, "https://x/y?a=1");
    ASSERT_TRUE(part);
    // Five members give four rows: 最新 is no date and is dropped, while the period with no items is
    // kept.
    ASSERT_EQ(part->rows.size(), 4u);
    EXPECT_EQ(part->rows[0].report_date, "2024-03-31");
    EXPECT_EQ(part->rows[0].currency, std::nullopt);
    EXPECT_EQ(part->rows[0].audited, true);
    const double expected_cash[] = {1, 2, 3};  // equal dates keep the ascending member-name order
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(part->rows[1 + i].report_date, "2023-12-31");
        EXPECT_EQ(std::get<BalanceSheet>(part->rows[1 + i].statement).cash_and_equivalents, expected_cash[i]);
    }
    // This is the member named 2023-12-31: its compact publish_date gains hyphens, its currency
    // loses the outer blanks, and its numeric is_audit of 2 leaves audited empty instead of true.
    EXPECT_EQ(part->rows[1].notice_date, "2024-03-30");
    EXPECT_EQ(part->rows[1].currency, "CNY");
    EXPECT_EQ(part->rows[1].audited, std::nullopt);
    EXPECT_EQ(part->rows[3].audited, true);
    EXPECT_EQ(part->source, (DatedDataSource{"新浪财经·资产负债表", "https://x/y?a=1", "2024-03-31"}));
}

// The audit mark of each period as Sina writes it; an absent or unknown mark leaves audited empty.
TEST(FinancialsSinaStatement, AuditMarks) {
    struct Case {
        const char* mark;  // nullptr: no is_audit member
        std::optional<bool> audited;
    };
    // The bare 审计 has to stay empty, so a reader that merely looks for that word, which is also
    // part of 未审计, would fail here. Outer blanks do not matter.
    const Case cases[] = {{"是", true},  {"已审计", true},       {" 未审计 ", false},    {"未审计", false},
                          {"否", false}, {"审计", std::nullopt}, {"未知", std::nullopt}, {nullptr, std::nullopt}};
    for (const Case& c : cases) {
        Json value = period(Json::array());
        // Left out for nullptr, so the last case tests an absent member and not a null one.
        if (c.mark) value["is_audit"] = c.mark;
        const auto part =
            parse_sina_statement(sina_reply(Json{{"20231231", value}}), StatementKind::IncomeStatement, 8, "u");
        ASSERT_TRUE(part) << (c.mark ? c.mark : "(none)");
        EXPECT_EQ(part->rows.front().audited, c.audited) << (c.mark ? c.mark : "(none)");
    }
}

// Thirty year ends go in oldest first and twelve come out, 2024 down to 2013. The cut must follow
// the sort: taking the first twelve members would keep 1995 to 2006.
TEST(FinancialsSinaStatement, KeepsTheNewestPeriods) {
    Json list = Json::object();
    for (int year = 1995; year < 2025; ++year) list[std::to_string(year) + "1231"] = period(Json::array());
    const auto part = parse_sina_statement(sina_reply(list), StatementKind::CashFlow, 12, "u");
    ASSERT_TRUE(part);
    ASSERT_EQ(part->rows.size(), 12u);
    EXPECT_EQ(part->rows.front().report_date, "2024-12-31");
    EXPECT_EQ(part->rows.back().report_date, "2013-12-31");
    EXPECT_EQ(part->source.data_date, "2024-12-31");
    EXPECT_EQ(part->source.name, "新浪财经·现金流量表");
    EXPECT_TRUE(std::holds_alternative<CashFlowStatement>(part->rows[0].statement));
}

// Values may be numbers or text with thousands separators, so "1,000" becomes 1000. item_tongbi is
// a fraction and is turned into percent: 0.1 gives 10 and "-0.05" gives -5.
TEST(FinancialsSinaStatement, FieldTables) {
    const Json items = Json::parse(R"([
        {"item_field":"BIZTOTINCO","item_value":"1,000","item_tongbi":0.1},
        {"item_field":"BIZINCO","item_value":900,"item_tongbi":0.2},
        {"item_field":"BIZCOST","item_value":600},
        {"item_field":"SALESEXPE","item_value":50},
        {"item_field":"MANAEXPE","item_value":40},
        {"item_field":"DEVEEXPE","item_value":30},
        {"item_field":"FINEXPE","item_value":-5},
        {"item_field":"PERPROFIT","item_value":200},
        {"item_field":"TOTPROFIT","item_value":210},
        {"item_field":"INCOTAXEXPE","item_value":50},
        {"item_field":"NETPROFIT","item_value":160},
        {"item_field":"PARENETP","item_value":150,"item_tongbi":"-0.05"}
    ])");
    const IncomeStatement s = parse_sina_income_statement(items);
    // The initializer is positional and depends on the member order of IncomeStatement. The two
    // revenue members prefer opposite items: revenue takes the 900 of BIZINCO, but the change
    // takes the 0.1 of BIZTOTINCO, not the 0.2 beside the 900.
    EXPECT_EQ(s, (IncomeStatement{1000, 900, 600, 50, 40, 30, -5, 200, 210, 50, 160, 150, 10, -5}));
    // revenue falls back to BIZTOTINCO, the year-on-year change to BIZINCO
    const Json only_total = Json::parse(R"([{"item_field":"BIZTOTINCO","item_value":7},
                                            {"item_field":"BIZINCO","item_tongbi":0.5}])");
    // BIZTOTINCO has a value but no item_tongbi here, and BIZINCO the reverse, so an item that is
    // present but lacks the wanted part must not stop the fallback.
    const IncomeStatement t = parse_sina_income_statement(only_total);
    EXPECT_EQ(t.revenue, 7.0);
    EXPECT_EQ(t.revenue_yoy_percent, 50.0);

    // Each item has its own number, in the member order of BalanceSheet, so two swapped fields
    // would break the comparison.
    const Json sheet = Json::parse(R"([
        {"item_field":"CURFDS","item_value":1},{"item_field":"NOTESACCORECE","item_value":2},
        {"item_field":"INVE","item_value":3},{"item_field":"TOTCURRASSET","item_value":4},
        {"item_field":"TOTASSET","item_value":5},{"item_field":"GOODWILL","item_value":6},
        {"item_field":"SHORTTERMBORR","item_value":7},{"item_field":"LONGBORR","item_value":8},
        {"item_field":"TOTALCURRLIAB","item_value":9},{"item_field":"TOTLIAB","item_value":10},
        {"item_field":"PARESHARRIGH","item_value":11},{"item_field":"RIGHAGGR","item_value":12}
    ])");
    EXPECT_EQ(parse_sina_balance_sheet(sheet), (BalanceSheet{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

    const Json cash = Json::parse(R"([
        {"item_field":"MANANETR","item_value":1},{"item_field":"INVNETCASHFLOW","item_value":2},
        {"item_field":"FINNETCFLOW","item_value":3},{"item_field":"ACQUASSETCASH","item_value":4},
        {"item_field":"CASHNETR","item_value":5}
    ])");
    EXPECT_EQ(parse_sina_cash_flow(cash), (CashFlowStatement{1, 2, 3, 4, 5}));
    EXPECT_EQ(parse_sina_cash_flow(Json::array()), CashFlowStatement{});
}

Json em_reply(const Json& data) { return Json{{"success", true}, {"result", {{"data", data}}}}; }

TEST(FinancialsEastmoney, EnvelopeErrorsNameThePart) {
    const Json rows = Json::array({{{"REPORT_DATE", "2024-03-31"}, {"TRADE_DATE", "2024-03-29"}}});
    // These helpers read error() without testing the result first, so they fit only replies that
    // are expected to fail.
    const auto indicator_error = [](const Json& reply) { return parse_indicator_reply(reply, 8, "u").error(); };
    const auto valuation_error = [](const Json& reply) { return parse_valuation_reply(reply, "u").error(); };
    const auto dividend_error = [](const Json& reply) { return parse_dividend_reply(reply, "u").error(); };

    // With success true, a null result is a broken schema; the same null with success false and
    // code 9201 is an empty source further down.
    const Json null_result = Json{{"success", true}, {"result", nullptr}};
    EXPECT_EQ(indicator_error(null_result), MarketError::source_schema_changed("东财财务指标缺少 result.data"));
    EXPECT_EQ(valuation_error(null_result), MarketError::source_schema_changed("东财历史估值缺少 result.data"));
    EXPECT_EQ(dividend_error(null_result), MarketError::source_schema_changed("东财分红缺少 result.data"));
    EXPECT_EQ(dividend_error(em_reply(Json::object())), MarketError::source_schema_changed("东财分红缺少 result.data"));

    EXPECT_EQ(valuation_error(Json{{"success", false}}), MarketError::source_unavailable("东财历史估值失败: 未知错误"));
    // This reply still holds a well-formed row, so the success flag has to be honoured before the
    // rows are read.
    Json failed = em_reply(rows);
    failed["success"] = false;
    failed["message"] = "M";
    EXPECT_EQ(dividend_error(failed), MarketError::source_unavailable("东财分红失败: M"));

    // The no-data reply of a security without rows (no dividends, say) is an empty source, not a failed one.
    const Json no_data = Json::parse(R"({"result":null,"success":false,"message":"返回数据为空","code":9201})");
    EXPECT_EQ(indicator_error(no_data), MarketError::source_empty());
    EXPECT_EQ(valuation_error(no_data), MarketError::source_empty());
    EXPECT_EQ(dividend_error(no_data), MarketError::source_empty());

    // Dates must be text: the number 20240331 gives no row, and a reply left without rows is
    // empty.
    EXPECT_EQ(indicator_error(em_reply(Json::array({{{"REPORT_DATE", 20240331}}, {{"X", 1}}}))),
              MarketError::source_empty());
    EXPECT_EQ(dividend_error(em_reply(Json::array({{{"REPORT_DATE", "bad"}}}))), MarketError::source_empty());
    EXPECT_EQ(valuation_error(em_reply(Json::array())), MarketError::source_empty());
    // Unlike the indicator reader, which skips an undated row, the valuation reader reports a
    // numeric TRADE_DATE as a schema change.
    EXPECT_EQ(valuation_error(em_reply(Json::array({{{"TRADE_DATE", 20240329}}}))),
              MarketError::source_schema_changed("东财历史估值缺少 TRADE_DATE"));
}

// Of thirteen dated rows eight are kept: December twice, then November down to June. The months go
// in oldest first, so the reader has to sort before it cuts.
TEST(FinancialsEastmoney, IndicatorRowsSortedCutAndNamed) {
    Json data = Json::array();
    data.push_back({{"SECURITY_NAME_ABBR", " 浦发银行 "}, {"REPORT_DATE", nullptr}});  // named, but no row
    for (int month = 1; month <= 12; ++month) {
        char date[32];
        std::snprintf(date, sizeof date, "2023-%02d-28 00:00:00", month);
        data.push_back({{"REPORT_DATE", date}, {"EPSJB", month}});
    }
    data.push_back({{"REPORT_DATE", "2023-12-28"}, {"EPSJB", 99}});  // same date: stays after the first one
    const auto part = parse_indicator_reply(em_reply(data), 8, "https://em/x");
    ASSERT_TRUE(part);
    // The name comes from a row whose null date keeps it out of the result, so dropping undated
    // rows must not lose their name.
    EXPECT_EQ(part->name, "浦发银行");
    ASSERT_EQ(part->rows.size(), 8u);
    EXPECT_EQ(part->rows[0].report_date, "2023-12-28");
    EXPECT_EQ(part->rows[0].indicators.eps, 12.0);
    EXPECT_EQ(part->rows[1].report_date, "2023-12-28");
    EXPECT_EQ(part->rows[1].indicators.eps, 99.0);
    EXPECT_EQ(part->rows[7].report_date, "2023-06-28");
    EXPECT_EQ(part->source, (DatedDataSource{"东方财富·主要财务指标", "https://em/x", "2023-12-28"}));

    // A name of blanks counts as absent; it must not come back as an empty text.
    const Json blank_name = em_reply(Json::array({{{"SECURITY_NAME_ABBR", "  "}, {"REPORT_DATE", "2024-03-31"}}}));
    EXPECT_EQ(parse_indicator_reply(blank_name, 8, "u")->name, std::nullopt);
}

// REPORT_DATE_NAME is blank, so REPORT_TYPE supplies the name, and its 年报 wins over the 一季报 that
// the March date would give. Numbers may arrive as text or with a percent sign, as "1.5" and "1%"
// do.
TEST(FinancialsEastmoney, IndicatorRowFields) {
    const Json row = Json::parse(R"({
        "REPORT_DATE":"2024-03-31 00:00:00","REPORT_DATE_NAME":" ","REPORT_TYPE":" 年报 ","NOTICE_DATE":"2024-04-20",
        "CURRENCY":" CNY ","EPSJB":"1.5","ROEJQ":12.5,"ROIC":"1%","ZZCJLL":2,"XSMLL":3,"XSJLL":4,"TOAZZL":5,"QYCS":6,
        "NCO_NETPROFIT":7,"JYXJLYYSR":8,"TOTALOPERATEREVETZ":9,"PARENTNETPROFITTZ":10,"ZCFZL":11,"LD":12,"SD":"--"
    })");
    const auto r = parse_indicator_row(row);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->report_date, "2024-03-31");
    EXPECT_EQ(r->report_name, "年报");
    EXPECT_EQ(r->notice_date, "2024-04-20");
    EXPECT_EQ(r->currency, "CNY");
    // Members not set below are expected to be empty. quick_ratio is one of them: SD holds "--",
    // which must read as absent, not as zero.
    FinancialIndicators expected;
    expected.eps = 1.5;
    expected.roe_weighted_percent = 12.5;
    expected.roic_percent = 1;
    expected.roa_percent = 2;
    expected.gross_margin_percent = 3;
    expected.net_margin_percent = 4;
    expected.total_asset_turnover_source = 5;
    expected.equity_multiplier_source = 6;
    expected.cash_conversion_ratio = 7;
    expected.operating_cash_to_revenue_ratio = 8;
    expected.revenue_yoy_percent = 9;
    expected.parent_net_profit_yoy_percent = 10;
    expected.debt_to_assets_percent = 11;
    expected.current_ratio = 12;
    EXPECT_EQ(r->indicators, expected);

    // With neither name field present the name is derived from the date, so 31 March gives 一季报. A
    // numeric NOTICE_DATE is ignored without losing the row.
    const auto derived = parse_indicator_row(Json{{"REPORT_DATE", "2024-03-31"}, {"NOTICE_DATE", 20240420}});
    EXPECT_EQ(derived->report_name, "一季报");
    EXPECT_EQ(derived->notice_date, std::nullopt);
    EXPECT_EQ(derived->currency, std::nullopt);
    EXPECT_EQ(derived->indicators, FinancialIndicators{});
    EXPECT_FALSE(parse_indicator_row(Json("2024-03-31")));
}

// Builds rows newest first: the first value gets 2024-03-28 and each later one the day before.
// Pass at most 19 values, as the twentieth would get day 9 and a date with a single-digit day.
Json pe_rows(std::initializer_list<Json> values) {
    Json rows = Json::array();
    int day = 28;
    for (const Json& v : values) {
        rows.push_back({{"TRADE_DATE", "2024-03-" + std::to_string(day--) + " 00:00:00"}, {"PE_TTM", v}});
    }
    return rows;
}

// The first row is the current one, and its percentile is the share of usable values not above it.
// For 20, 10, 40, 30 two of four are at most 20, which gives 50; for 10, 30, 20 it is one of
// three, rounded to 33.3333. An even count takes the mean of the middle pair, (20 + 30) / 2 = 25.
TEST(FinancialsEastmoney, PeHistorySummary) {
    struct Case {
        Json rows;
        OptNum pe, percentile, min, median, max;
        std::uint64_t count;
    };
    // Zero, negative, null and unreadable values are left out of the sample. If the first row has
    // one, pe_ttm and its percentile stay empty and no later row stands in, while min, median and
    // max come from the rest. With no usable value the result still exists, with a count of 0.
    const Case cases[] = {
        {pe_rows({20, 10, 40, 30}), 20, 50, 10, 25, 40, 4},
        {pe_rows({40, 10, 20, 30}), 40, 100, 10, 25, 40, 4},
        {pe_rows({10, 30, 20}), 10, 33.3333, 10, 20, 30, 3},
        {pe_rows({20, 20, 10}), 20, 100, 10, 20, 20, 3},  // equal values count
        {pe_rows({0, 10, 30}), std::nullopt, std::nullopt, 10, 20, 30, 2},
        {pe_rows({-5, 10, 20, 30}), std::nullopt, std::nullopt, 10, 20, 30, 3},
        {pe_rows({nullptr, "abc", "15", 30}), std::nullopt, std::nullopt, 15, 22.5, 30, 2},
        {pe_rows({0, -1, nullptr}), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto v = summarize_pe_history(c.rows);
        ASSERT_TRUE(v) << c.rows.dump();
        EXPECT_EQ(v->trade_date, "2024-03-28");
        EXPECT_EQ(v->pe_ttm, c.pe) << c.rows.dump();
        EXPECT_EQ(v->pe_ttm_percentile, c.percentile) << c.rows.dump();
        EXPECT_EQ(v->pe_ttm_min, c.min) << c.rows.dump();
        EXPECT_EQ(v->pe_ttm_median, c.median) << c.rows.dump();
        EXPECT_EQ(v->pe_ttm_max, c.max) << c.rows.dump();
        EXPECT_EQ(v->sample_count, c.count);
        EXPECT_EQ(v->history_end_date, "2024-03-28");
        // The start is the date of the last row even if its PE is unusable: 0, -1 and null are
        // three rows and still give 2024-03-26.
        EXPECT_EQ(v->history_start_date, "2024-03-" + std::to_string(29 - static_cast<int>(c.rows.size())));
    }
    const auto single = summarize_pe_history(pe_rows({12}));
    EXPECT_EQ(single->history_start_date, single->history_end_date);
    // An unreadable last date leaves the start empty; the reader does not fall back to the row
    // before it.
    Json bad_last = pe_rows({12, 13});
    bad_last[1]["TRADE_DATE"] = "n/a";
    EXPECT_EQ(summarize_pe_history(bad_last)->history_start_date, std::nullopt);

    Json named = pe_rows({12});
    named[0]["SECURITY_NAME_ABBR"] = "平安银行";
    const auto part = parse_valuation_reply(em_reply(named), "https://dc/v");
    ASSERT_TRUE(part);
    EXPECT_EQ(part->name, "平安银行");
    EXPECT_EQ(part->source, (DatedDataSource{"东方财富·历史估值", "https://dc/v", "2024-03-28"}));
}

// The payout ratio is computed: 3.5 per 10 shares is 0.35 a share, and 0.35 / 1.4 gives 25
// percent. DIVIDENT_RATIO is a fraction, so 0.0123456 becomes 1.23456 and is rounded to 1.2346.
TEST(FinancialsEastmoney, DividendRows) {
    const Json row = Json::parse(R"({
        "REPORT_DATE":"2023-12-31 00:00:00","PLAN_NOTICE_DATE":"2024-04-20 00:00:00","EX_DIVIDEND_DATE":"2024-06-01",
        "ASSIGN_PROGRESS":" 实施分配 ","IMPL_PLAN_PROFILE":"10派3.5元","PRETAX_BONUS_RMB":3.5,"BASIC_EPS":1.4,
        "DIVIDENT_RATIO":0.0123456
    })");
    const auto d = parse_dividend_row(row);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (DividendRecord{"2023-12-31", "2024-04-20", "2024-06-01", "实施分配", "10派3.5元", 3.5, 1.2346, 25}));

    // NOTICE_DATE, once present, wins over PLAN_NOTICE_DATE, which is still in the row as
    // 2024-04-20. An EPS of zero cannot be a divisor, so the payout ratio is left out while the
    // cash amount stays.
    Json no_eps = row;
    no_eps["BASIC_EPS"] = 0;
    no_eps["NOTICE_DATE"] = "2024-03-30";
    no_eps["ASSIGN_PROGRESS"] = " ";
    no_eps.erase("DIVIDENT_RATIO");
    const auto e = parse_dividend_row(no_eps);
    EXPECT_EQ(e->payout_ratio_percent, std::nullopt);
    EXPECT_EQ(e->cash_dividend_per_10_shares, 3.5);
    EXPECT_EQ(e->notice_date, "2024-03-30");
    EXPECT_EQ(e->progress, std::nullopt);
    EXPECT_EQ(e->dividend_yield_percent, std::nullopt);
    no_eps["BASIC_EPS"] = -1;
    EXPECT_EQ(parse_dividend_row(no_eps)->payout_ratio_percent, std::nullopt);

    // Fifteen dated rows, 2024 to 2010, follow one that has a name and no date. That name is still
    // used, and the reader's own limit of 12 ends the list at 2013; it takes no limit argument.
    Json data = Json::array();
    for (int year = 2024; year > 2009; --year) data.push_back({{"REPORT_DATE", std::to_string(year) + "-12-31"}});
    data.insert(data.begin(), Json{{"SECURITY_NAME_ABBR", "万科A"}});
    const auto part = parse_dividend_reply(em_reply(data), "https://dc/d");
    ASSERT_TRUE(part);
    EXPECT_EQ(part->name, "万科A");
    ASSERT_EQ(part->records.size(), 12u);
    EXPECT_EQ(part->records.front().report_date, "2024-12-31");
    EXPECT_EQ(part->records.back().report_date, "2013-12-31");
    EXPECT_EQ(part->source, (DatedDataSource{"东方财富·分红送配", "https://dc/d", "2024-12-31"}));
}

// Ratios such as ROA are copied as they arrive, while item_tongbi is a fraction and is scaled, so
// 0.25 becomes 25. Of four members two survive: 最新 is no date, and 2023-09-30 has an object in
// place of the item array. The limit is also 4, so the cut plays no part in this.
TEST(FinancialsSinaFallback, ReadsNineIndicators) {
    const Json list = Json::parse(R"({
        "20240331": {"publish_date":"20240420","rCurrency":"  ","data":[
            {"item_field":"EPSBASIC","item_value":"0.5"},{"item_field":"ROEWEIGHTED","item_value":3.2},
            {"item_field":"ROA","item_value":1.1},{"item_field":"SGPMARGIN","item_value":40},
            {"item_field":"SNPMARGINCONMS","item_value":20},{"item_field":"BIZINCO","item_tongbi":0.25},
            {"item_field":"PARENETP","item_value":300,"item_tongbi":-0.1},{"item_field":"ASSLIABRT","item_value":55},
            {"item_field":"MANANETR","item_value":100}]},
        "2023-12-31": {"rCurrency":"CNY","data":[{"item_field":"PARENETP","item_value":0,"item_tongbi":0.3},
            {"item_field":"MANANETR","item_value":5}]},
        "最新": {"data":[]},
        "2023-09-30": {"data":{}}
    })");
    const auto part = parse_sina_indicator_reply(sina_reply(list, Json("0")), 4, "https://sina/i");
    ASSERT_TRUE(part);
    EXPECT_EQ(part->name, "");
    ASSERT_EQ(part->rows.size(), 2u);
    const IndicatorRow& q1 = part->rows[0];
    EXPECT_EQ(q1.report_date, "2024-03-31");
    EXPECT_EQ(q1.report_name, "一季报");
    EXPECT_EQ(q1.notice_date, "2024-04-20");
    EXPECT_EQ(q1.currency, std::nullopt);
    // cash_conversion_ratio is computed from MANANETR and PARENETP and rounded to six decimals;
    // members not set here must be empty.
    FinancialIndicators expected;
    expected.eps = 0.5;
    expected.roe_weighted_percent = 3.2;
    expected.roa_percent = 1.1;
    expected.gross_margin_percent = 40;
    expected.net_margin_percent = 20;
    expected.revenue_yoy_percent = 25;
    expected.parent_net_profit_yoy_percent = -10;
    expected.debt_to_assets_percent = 55;
    expected.cash_conversion_ratio = 0.333333;  // 100 / 300
    EXPECT_EQ(q1.indicators, expected);
    EXPECT_EQ(part->rows[1].report_name, "年报");
    EXPECT_EQ(part->rows[1].currency, "CNY");
    EXPECT_EQ(part->rows[1].indicators.cash_conversion_ratio, std::nullopt);  // PARENETP 0
    // The change is read from item_tongbi, so it survives although the zero value next to it rules
    // out the ratio.
    EXPECT_EQ(part->rows[1].indicators.parent_net_profit_yoy_percent, 30.0);
    EXPECT_EQ(part->source, (DatedDataSource{"新浪财经·主要财务指标（回退）", "https://sina/i", "2024-03-31"}));

    EXPECT_EQ(parse_sina_indicator_reply(sina_reply(list, 1), 4, "u").error(),
              MarketError::source_unavailable("新浪财务指标业务状态码 1"));
    EXPECT_EQ(parse_sina_indicator_reply(Json::object(), 4, "u").error(),
              MarketError::source_schema_changed("新浪财务指标缺少状态码"));
    EXPECT_EQ(parse_sina_indicator_reply(sina_reply(Json::array()), 4, "u").error(),
              MarketError::source_schema_changed("新浪财务指标缺少 report_list"));
    EXPECT_EQ(parse_sina_indicator_reply(sina_reply(Json::object()), 4, "u").error(), MarketError::source_empty());

    // Ten year ends go in oldest first and four come out, 2024 to 2021, so here too the sort comes
    // before the cut.
    Json many = Json::object();
    for (int year = 2015; year < 2025; ++year) many[std::to_string(year) + "-12-31"] = period(Json::array());
    const auto cut = parse_sina_indicator_reply(sina_reply(many), 4, "u");
    ASSERT_EQ(cut->rows.size(), 4u);
    EXPECT_EQ(cut->rows.front().report_date, "2024-12-31");
    EXPECT_EQ(cut->rows.back().report_date, "2021-12-31");
}

}  // namespace
}  // namespace tw::market::financials
