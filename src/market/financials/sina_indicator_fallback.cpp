/*
 * Reads a Sina main-indicators reply into the same IndicatorPart type that the Eastmoney
 * indicators use. The reply's status and list are checked by the helper shared with the
 * statements; then each dated member with a data array becomes a row. Rows are sorted newest first
 * before the cut to the requested count, and the newest one dates the source.
 */
#include "market/financials/sina_indicator_fallback.hpp"

#include <algorithm>
#include <cmath>

#include "market/financials/report_values.hpp"
#include "market/financials/sina_statements.hpp"

namespace tw::market::financials {

namespace {

FinancialIndicators parse_sina_indicators(const Json& items) {
    FinancialIndicators f;
    f.eps = sina_item_value(items, {"EPSBASIC"});
    f.roe_weighted_percent = sina_item_value(items, {"ROEWEIGHTED"});
    f.roa_percent = sina_item_value(items, {"ROA"});
    f.gross_margin_percent = sina_item_value(items, {"SGPMARGIN"});
    f.net_margin_percent = sina_item_value(items, {"SNPMARGINCONMS"});
    // Growth of total revenue is preferred, and the second code is used only when the first has no
    // readable figure.
    f.revenue_yoy_percent = sina_item_yoy(items, {"BIZTOTINCO", "BIZINCO"});
    f.parent_net_profit_yoy_percent = sina_item_yoy(items, {"PARENETP"});
    f.debt_to_assets_percent = sina_item_value(items, {"ASSLIABRT"});
    const auto operating_cash = sina_item_value(items, {"MANANETR"});
    const auto parent_profit = sina_item_value(items, {"PARENETP"});
    // The ratio needs both figures and a divisor that is not practically zero; otherwise it stays
    // unset. Cash of 120 against a profit of 100 gives 1.2, and a loss of 100 gives -1.2.
    if (operating_cash && parent_profit && passes_divisor_guard(*parent_profit)) {
        f.cash_conversion_ratio = round6(*operating_cash / *parent_profit);
    }
    return f;
}

}  // namespace

std::expected<IndicatorPart, MarketError> parse_sina_indicator_reply(const Json& reply, std::uint64_t periods,
                                                                     std::string url) {
    auto list = sina_report_list(reply, "财务指标");
    if (!list) return std::unexpected(std::move(list.error()));

    IndicatorPart part;
    part.name = std::string();
    for (const auto& [member_name, value] : sorted_members(**list)) {
        auto report_date = normalize_report_date(member_name);
        if (!report_date) continue;
        const Json* items = find_member(*value, "data");
        // An empty data array still passes and makes a row with no indicators set; only a missing
        // or non-array one drops the member.
        if (items == nullptr || !items->is_array()) continue;
        IndicatorRow row;
        // The name has to be taken before the next line moves the date text away.
        row.report_name = report_name_from_date(*report_date);
        row.report_date = std::move(*report_date);
        if (const Json* publish = find_member(*value, "publish_date"); publish && publish->is_string()) {
            row.notice_date = normalize_report_date(publish->get_ref<const std::string&>());
        }
        if (const Json* currency = find_member(*value, "rCurrency")) row.currency = json_string(*currency);
        row.indicators = parse_sina_indicators(*items);
        part.rows.push_back(std::move(row));
    }
    // Dates in YYYY-MM-DD form sort by time when compared as text. Rows with equal dates keep the
    // ascending name order they were read in.
    std::stable_sort(part.rows.begin(), part.rows.end(),
                     [](const IndicatorRow& a, const IndicatorRow& b) { return a.report_date > b.report_date; });
    // Cutting after the sort is what keeps the newest rows. With periods of 0 nothing remains, and
    // the result is the empty-source error.
    if (part.rows.size() > periods) part.rows.resize(static_cast<std::size_t>(periods));
    if (part.rows.empty()) return std::unexpected(MarketError::source_empty());
    part.source = DatedDataSource{"新浪财经·主要财务指标（回退）", std::move(url), part.rows.front().report_date};
    return part;
}

}  // namespace tw::market::financials
