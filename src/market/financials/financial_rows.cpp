/*
 * Fetches the latest main financial rows of one share and wraps them in a dataset. The code and
 * market are resolved first, then go into a filter for a single datacenter page, and each row of
 * the reply passes through parse_financials_row. One name string is shared by the rows of a reply.
 * Failures are returned as plain text, and a reply without a usable row counts as a failure.
 */
#include "market/financials/financial_rows.hpp"

#include "market/identity.hpp"
#include "market/request_url.hpp"
#include "net/senders.hpp"

namespace tw::market::financials {

namespace asio = boost::asio;

std::optional<FinancialReportRow> parse_financials_row(std::string& name, const Json& row) {
    // Runs before the date check, so even a row that is dropped for lacking a date can supply the
    // security name.
    collect_security_name(name, row);
    auto report_date = row_date(row, "REPORT_DATE");
    if (!report_date) return std::nullopt;
    FinancialReportRow out;
    out.report_date = std::move(*report_date);
    // The named report date is preferred over the report type; with neither the field is an empty
    // string, since report_type is not optional.
    if (auto type = row_text(row, "REPORT_DATE_NAME")) {
        out.report_type = std::move(*type);
    } else {
        out.report_type = row_text(row, "REPORT_TYPE").value_or("");
    }
    // From here on a missing value leaves its field empty and does not drop the row.
    out.notice_date = row_date(row, "NOTICE_DATE");
    out.revenue = row_number(row, "TOTALOPERATEREVE");
    out.revenue_yoy_percent = row_number(row, "TOTALOPERATEREVETZ");
    out.net_profit = row_number(row, "PARENTNETPROFIT");
    out.net_profit_yoy_percent = row_number(row, "PARENTNETPROFITTZ");
    out.deducted_net_profit = row_number(row, "KCFJCXSYJLR");
    out.roe_percent = row_number(row, "ROEJQ");
    out.gross_margin_percent = row_number(row, "XSMLL");
    out.net_margin_percent = row_number(row, "XSJLL");
    out.eps = row_number(row, "EPSJB");
    out.currency = row_text(row, "CURRENCY");
    return out;
}

asio::awaitable<std::expected<MarketDataset<FinancialReportRow>, std::string>> fetch_financials(
    MarketState& state, std::string code, std::string market, const net::Endpoints& endpoints) {
    auto target = resolve_code_market(code, market);
    if (!target) co_return std::unexpected(std::move(target.error()));
    std::string secucode = target->code + ".";
    // Upper-cases by letter offset, which is right only for a to z: "sh" becomes "SH", so code
    // 600000 gives "600000.SH".
    for (char c : market_text(target->market)) secucode += static_cast<char>(c - 'a' + 'A');
    // Sorting by REPORT_DATE in descending order puts the newest report first, which data_date
    // below depends on; the page size limits the result to eight reports.
    auto url = build_request_url(endpoints.eastmoney_datacenter, "/api/data/v1/get",
                                 {{"sortColumns", "REPORT_DATE"},
                                  {"sortTypes", "-1"},
                                  {"pageSize", "8"},
                                  {"pageNumber", "1"},
                                  {"reportName", "RPT_F10_FINANCE_MAINFINADATA"},
                                  {"columns", "ALL"},
                                  {"filter", "(SECUCODE=\"" + secucode + "\")"},
                                  {"source", "WEB"},
                                  {"client", "WEB"}});
    if (!url) co_return std::unexpected("东财财报 URL 无效: " + url.error());
    auto reply = co_await net::with_datacenter_timeout(state.quote_client, *url, "财报", endpoints);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // A null pointer means the reply has no row list; an empty list passes here and is caught by
    // the check after the loop.
    const Json* rows = datacenter_rows(*reply);
    if (rows == nullptr) co_return std::unexpected(std::string("东财财报响应缺少数据"));
    std::string name;
    std::vector<FinancialReportRow> records;
    for (const Json& row : *rows) {
        if (auto parsed = parse_financials_row(name, row)) records.push_back(std::move(*parsed));
    }
    if (records.empty()) co_return std::unexpected(std::string("东财未返回可用财报数据"));
    // Taken before the records are moved into the dataset; the check above guarantees that a first
    // record exists.
    std::string data_date = records.front().report_date;
    co_return make_dataset("financials", *target, std::move(name), std::move(data_date), std::move(*url),
                           std::move(records));
}

}  // namespace tw::market::financials
