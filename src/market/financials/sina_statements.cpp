/*
 * Reads Sina's replies for the balance sheet, income statement and cash flow into typed rows. A
 * reply first passes the status and list check, then its members are visited in name order, and
 * those with a readable date and a data array are parsed according to the statement kind. Figures
 * are looked up by Sina's item codes, and a code that is not found leaves its field unset. The
 * rows are then sorted newest first and cut to the requested count. The status check and the
 * member ordering also serve the indicator fallback.
 */
#include "market/financials/sina_statements.hpp"

#include <algorithm>

#include "market/financials/report_values.hpp"
#include "util/text.hpp"

namespace tw::market::financials {

namespace {

// Sina's audit mark: 已审计 and 未审计 beside the yes and no texts of json_loose_bool.
std::optional<bool> audit_mark(const Json& value) {
    // These two marks are not among the texts json_loose_bool knows, so they must be tried before
    // it; "是", 1 or true still fall through to it.
    if (value.is_string()) {
        const std::string_view text = util::trim(value.get_ref<const std::string&>());
        if (text == "已审计") return true;
        if (text == "未审计") return false;
    }
    return json_loose_bool(value);
}

}  // namespace

std::string_view statement_source_value(StatementKind kind) {
    switch (kind) {
        case StatementKind::BalanceSheet:
            return "fzb";
        case StatementKind::IncomeStatement:
            return "lrb";
        case StatementKind::CashFlow:
            return "llb";
    }
    // Reached only by a value outside the three enumerators; it falls back to the balance sheet,
    // as statement_name does, so the query value and the name still agree.
    return "fzb";
}

std::string_view statement_name(StatementKind kind) {
    switch (kind) {
        case StatementKind::BalanceSheet:
            return "资产负债表";
        case StatementKind::IncomeStatement:
            return "利润表";
        case StatementKind::CashFlow:
            return "现金流量表";
    }
    return "资产负债表";
}

BalanceSheet parse_sina_balance_sheet(const Json& items) {
    BalanceSheet s;
    s.cash_and_equivalents = sina_item_value(items, {"CURFDS"});
    // The second code stands in when the first is absent or holds a placeholder such as "--".
    s.accounts_receivable = sina_item_value(items, {"ACCORECE", "NOTESACCORECE"});
    s.inventory = sina_item_value(items, {"INVE"});
    s.current_assets = sina_item_value(items, {"TOTCURRASSET"});
    s.total_assets = sina_item_value(items, {"TOTASSET"});
    s.goodwill = sina_item_value(items, {"GOODWILL"});
    s.short_term_borrowings = sina_item_value(items, {"SHORTTERMBORR"});
    s.long_term_borrowings = sina_item_value(items, {"LONGBORR"});
    s.current_liabilities = sina_item_value(items, {"TOTALCURRLIAB"});
    s.total_liabilities = sina_item_value(items, {"TOTLIAB"});
    s.parent_equity = sina_item_value(items, {"PARESHARRIGH"});
    s.total_equity = sina_item_value(items, {"RIGHAGGR"});
    return s;
}

IncomeStatement parse_sina_income_statement(const Json& items) {
    IncomeStatement s;
    s.total_revenue = sina_item_value(items, {"BIZTOTINCO"});
    // Total revenue fills in when plain revenue has no readable figure, so both fields can then
    // hold the same number. The reverse does not happen: total_revenue above has no substitute.
    s.revenue = sina_item_value(items, {"BIZINCO", "BIZTOTINCO"});
    s.operating_cost = sina_item_value(items, {"BIZCOST"});
    s.selling_expense = sina_item_value(items, {"SALESEXPE"});
    s.administrative_expense = sina_item_value(items, {"MANAEXPE"});
    s.research_expense = sina_item_value(items, {"DEVEEXPE"});
    s.finance_expense = sina_item_value(items, {"FINEXPE"});
    s.operating_profit = sina_item_value(items, {"PERPROFIT"});
    s.total_profit = sina_item_value(items, {"TOTPROFIT"});
    s.income_tax_expense = sina_item_value(items, {"INCOTAXEXPE"});
    s.net_profit = sina_item_value(items, {"NETPROFIT"});
    s.parent_net_profit = sina_item_value(items, {"PARENETP"});
    s.revenue_yoy_percent = sina_item_yoy(items, {"BIZTOTINCO", "BIZINCO"});
    s.parent_net_profit_yoy_percent = sina_item_yoy(items, {"PARENETP"});
    return s;
}

// Amounts keep the sign the reply gives them; nothing is negated or derived here.
CashFlowStatement parse_sina_cash_flow(const Json& items) {
    CashFlowStatement s;
    s.operating_cash_flow = sina_item_value(items, {"MANANETR"});
    s.investing_cash_flow = sina_item_value(items, {"INVNETCASHFLOW"});
    s.financing_cash_flow = sina_item_value(items, {"FINNETCFLOW"});
    s.capital_expenditure = sina_item_value(items, {"ACQUASSETCASH"});
    s.net_cash_increase = sina_item_value(items, {"CASHNETR"});
    return s;
}

// The status goes through json_number, so 0 and "0" both count as success. A missing or unreadable
// status is reported as a changed schema, while a readable non-zero one, say -1, is reported as an
// unavailable source with that number in the message. The returned pointer borrows from reply,
// which must outlive it.
std::expected<const Json*, MarketError> sina_report_list(const Json& reply, std::string_view what) {
    const Json* code = find_path(reply, {"result", "status", "code"});
    const std::optional<double> status = code ? json_number(*code) : std::nullopt;
    if (!status) {
        return std::unexpected(MarketError::source_schema_changed("新浪" + std::string(what) + "缺少状态码"));
    }
    if (*status != 0) {
        return std::unexpected(
            MarketError::source_unavailable("新浪" + std::string(what) + "业务状态码 " + plain_decimal(*status)));
    }
    const Json* list = find_path(reply, {"result", "data", "report_list"});
    if (list == nullptr || !list->is_object()) {
        return std::unexpected(MarketError::source_schema_changed("新浪" + std::string(what) + "缺少 report_list"));
    }
    return list;
}

// Names and values are borrowed, not copied, so object must stay alive and unchanged while the
// result is in use. The fixed order makes the later stable sorts by date repeatable when two names
// give the same date.
std::vector<std::pair<std::string_view, const Json*>> sorted_members(const Json& object) {
    std::vector<std::pair<std::string_view, const Json*>> members;
    members.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(it.key(), &it.value());
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return members;
}

std::expected<StatementPart, MarketError> parse_sina_statement(const Json& reply, StatementKind kind,
                                                               std::uint64_t periods, std::string url) {
    const std::string_view name = statement_name(kind);
    auto list = sina_report_list(reply, name);
    if (!list) return std::unexpected(std::move(list.error()));

    const auto members = sorted_members(**list);
    std::vector<StatementRow> rows;
    // Taking the smaller count keeps a very large periods from reserving that much memory: 1000000
    // periods against 40 members reserves room for 40 rows.
    rows.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(periods, members.size())));
    for (const auto& [member_name, value] : members) {
        auto report_date = normalize_report_date(member_name);
        if (!report_date) continue;
        const Json* items = find_member(*value, "data");
        // One member without a usable date or data array is skipped and does not fail the
        // statement; the error comes only if no row is left at the end.
        if (items == nullptr || !items->is_array()) continue;
        StatementRow row;
        // The assignment picks the variant's alternative, so all rows of one part hold the same
        // statement type. A new kind needs a case here, or its rows would keep the default
        // BalanceSheet.
        switch (kind) {
            case StatementKind::BalanceSheet:
                row.statement = parse_sina_balance_sheet(*items);
                break;
            case StatementKind::IncomeStatement:
                row.statement = parse_sina_income_statement(*items);
                break;
            case StatementKind::CashFlow:
                row.statement = parse_sina_cash_flow(*items);
                break;
        }
        row.report_date = std::move(*report_date);
        // A missing or non-text publish date leaves notice_date unset, and the row is still kept.
        if (const Json* publish = find_member(*value, "publish_date"); publish && publish->is_string()) {
            row.notice_date = normalize_report_date(publish->get_ref<const std::string&>());
        }
        if (const Json* currency = find_member(*value, "rCurrency")) row.currency = json_string(*currency);
        if (const Json* audit = find_member(*value, "is_audit")) row.audited = audit_mark(*audit);
        rows.push_back(std::move(row));
    }
    // Descending text order is newest first for YYYY-MM-DD, so "2023-12-31" comes before
    // "2023-09-30".
    std::stable_sort(rows.begin(), rows.end(),
                     [](const StatementRow& a, const StatementRow& b) { return a.report_date > b.report_date; });
    // The count applies to rows that were read, so skipped members do not use up periods. The cast
    // cannot lose anything, since periods is below rows.size() here.
    if (rows.size() > periods) rows.resize(static_cast<std::size_t>(periods));
    if (rows.empty()) return std::unexpected(MarketError::source_empty());

    StatementPart part;
    // The source takes its date from the newest row, so it must be built after the empty check and
    // before rows is moved into the part.
    part.source = DatedDataSource{"新浪财经·" + std::string(name), std::move(url), rows.front().report_date};
    part.rows = std::move(rows);
    return part;
}

}  // namespace tw::market::financials
