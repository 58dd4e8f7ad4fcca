/*
 * Reads three kinds of Eastmoney reply into report parts. Each parse_..._reply function first gets
 * the row array from eastmoney_result_data, then takes the security name from the first row,
 * converts the rows and attaches a source entry with the URL and a date. Rows without a usable
 * report date are dropped one by one, while a bad envelope or a result with nothing left ends in
 * an error. The functions share no state and can run in any order, but the valuation reader and
 * the dividend reader depend on the order of rows in the reply.
 */
#include "market/financials/eastmoney_reports.hpp"

#include <algorithm>
#include <cmath>

#include "market/financials/report_values.hpp"
#include "market/market_dataset.hpp"

namespace tw::market::financials {

namespace {

// An absent member and one that json_number gives no value for look the same to the caller: both
// are empty.
std::optional<double> number_member(const Json& row, std::string_view key) {
    const Json* v = find_member(row, key);
    return v ? json_number(*v) : std::nullopt;
}

std::optional<std::string> text_member(const Json& row, std::string_view key) {
    const Json* v = find_member(row, key);
    return v ? json_string(*v) : std::nullopt;
}

// normalize_report_date of a member that is a text.
std::optional<std::string> date_member(const Json& row, std::string_view key) {
    const Json* v = find_member(row, key);
    // The type is checked first because get_ref throws when the value is not a string.
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return normalize_report_date(v->get_ref<const std::string&>());
}

// Reads the name from the first row of the reply as it arrived, before sorting and even if that
// row is later dropped for its date.
std::optional<std::string> first_name(const Json& array) {
    if (array.empty()) return std::nullopt;
    return text_member(array.front(), "SECURITY_NAME_ABBR");
}

}  // namespace

// The report date is the one required member, since rows are sorted and dated by it; without it
// the row is given up. Other missing members just stay empty.
std::optional<IndicatorRow> parse_indicator_row(const Json& row) {
    auto report_date = date_member(row, "REPORT_DATE");
    if (!report_date) return std::nullopt;
    IndicatorRow out;
    out.report_date = std::move(*report_date);
    // The name falls back in steps: the row's own period name, then its report type, then a name
    // built from the normalized date.
    if (auto name = text_member(row, "REPORT_DATE_NAME")) {
        out.report_name = std::move(*name);
    } else if (auto type = text_member(row, "REPORT_TYPE")) {
        out.report_name = std::move(*type);
    } else {
        out.report_name = report_name_from_date(out.report_date);
    }
    out.notice_date = date_member(row, "NOTICE_DATE");
    out.currency = text_member(row, "CURRENCY");
    FinancialIndicators& f = out.indicators;
    f.eps = number_member(row, "EPSJB");
    f.roe_weighted_percent = number_member(row, "ROEJQ");
    f.roic_percent = number_member(row, "ROIC");
    f.roa_percent = number_member(row, "ZZCJLL");
    f.gross_margin_percent = number_member(row, "XSMLL");
    f.net_margin_percent = number_member(row, "XSJLL");
    f.total_asset_turnover_source = number_member(row, "TOAZZL");
    f.equity_multiplier_source = number_member(row, "QYCS");
    f.cash_conversion_ratio = number_member(row, "NCO_NETPROFIT");
    f.operating_cash_to_revenue_ratio = number_member(row, "JYXJLYYSR");
    f.revenue_yoy_percent = number_member(row, "TOTALOPERATEREVETZ");
    f.parent_net_profit_yoy_percent = number_member(row, "PARENTNETPROFITTZ");
    f.debt_to_assets_percent = number_member(row, "ZCFZL");
    f.current_ratio = number_member(row, "LD");
    f.quick_ratio = number_member(row, "SD");
    return out;
}

// Needs a report date like an indicator row; the rest is optional, and the notice date falls back
// to the date of the plan notice.
std::optional<DividendRecord> parse_dividend_row(const Json& row) {
    auto report_date = date_member(row, "REPORT_DATE");
    if (!report_date) return std::nullopt;
    DividendRecord d;
    d.report_date = std::move(*report_date);
    d.notice_date = date_member(row, "NOTICE_DATE");
    if (!d.notice_date) d.notice_date = date_member(row, "PLAN_NOTICE_DATE");
    d.ex_dividend_date = date_member(row, "EX_DIVIDEND_DATE");
    d.progress = text_member(row, "ASSIGN_PROGRESS");
    d.plan = text_member(row, "IMPL_PLAN_PROFILE");
    d.cash_dividend_per_10_shares = number_member(row, "PRETAX_BONUS_RMB");
    // The reply gives a fraction and the record holds a percentage: 0.0312 becomes 3.12.
    if (auto ratio = number_member(row, "DIVIDENT_RATIO")) d.dividend_yield_percent = round4(*ratio * 100.0);
    const auto eps = number_member(row, "BASIC_EPS");
    // The dividend is for ten shares and EPS for one, so EPS is multiplied by 10: a dividend of 5
    // with an EPS of 2 gives 5 / 20, or 25 percent. The test for a positive EPS prevents a
    // division by zero and a negative ratio in a loss year.
    if (d.cash_dividend_per_10_shares && eps && *eps > 0) {
        d.payout_ratio_percent = round4((*d.cash_dividend_per_10_shares / (*eps * 10.0)) * 100.0);
    }
    return d;
}

std::vector<IndicatorRow> collect_indicator_rows(const Json& array) {
    std::vector<IndicatorRow> rows;
    for (const Json& element : array) {
        if (auto row = parse_indicator_row(element)) rows.push_back(std::move(*row));
    }
    return rows;
}

std::vector<DividendRecord> collect_dividend_rows(const Json& array) {
    std::vector<DividendRecord> rows;
    for (const Json& element : array) {
        if (auto row = parse_dividend_row(element)) rows.push_back(std::move(*row));
    }
    return rows;
}

// Zero and negative ratios are left out, so the result can be shorter than the array; the order of
// the rows is kept.
std::vector<double> collect_pe_ttm_values(const Json& array) {
    std::vector<double> values;
    values.reserve(array.size());
    for (const Json& element : array) {
        if (auto v = number_member(element, "PE_TTM"); v && *v > 0) values.push_back(*v);
    }
    return values;
}

// Expects the rows newest first and does not check or sort them: the first row supplies the
// current ratio and the end of the history, the last row its start. An empty array or a first row
// without a date is an error; a last row without a date only leaves the start empty.
std::expected<Valuation, MarketError> summarize_pe_history(const Json& array) {
    if (array.empty()) return std::unexpected(MarketError::source_empty());
    const Json& first = array.front();
    auto trade_date = date_member(first, "TRADE_DATE");
    if (!trade_date) return std::unexpected(MarketError::source_schema_changed("东财历史估值缺少 TRADE_DATE"));

    Valuation v;
    v.trade_date = *trade_date;
    if (auto pe = number_member(first, "PE_TTM"); pe && *pe > 0) v.pe_ttm = pe;
    std::vector<double> sample = collect_pe_ttm_values(array);
    std::sort(sample.begin(), sample.end());
    const std::size_t n = sample.size();
    v.sample_count = n;
    if (n > 0 && v.pe_ttm) {
        const double pe = *v.pe_ttm;
        // upper_bound counts the samples at or below the current ratio, ties included, and needs
        // the sort above. With the sample 10, 12, 12, 20 and a current 12 the count is 3, which
        // gives 75 percent. The current ratio is itself in the sample, so the count is at least 1.
        const auto count =
            static_cast<std::size_t>(std::upper_bound(sample.begin(), sample.end(), pe) - sample.begin());
        // Rounds the percentage to four decimals: 1 of 3 gives 33.3333.
        v.pe_ttm_percentile =
            std::round((static_cast<double>(count) / static_cast<double>(n)) * 100.0 * 10000.0) / 10000.0;
    }
    if (n > 0) {
        v.pe_ttm_min = sample.front();
        v.pe_ttm_max = sample.back();
        // An odd sample has a middle element, index 2 of 5; an even one takes the mean of the two
        // middle ones, indexes 1 and 2 of 4.
        v.pe_ttm_median = n % 2 == 1 ? sample[n / 2] : (sample[n / 2 - 1] + sample[n / 2]) * 0.5;
    }
    v.history_end_date = std::move(trade_date);
    v.history_start_date = date_member(array.back(), "TRADE_DATE");
    return v;
}

std::expected<const Json*, MarketError> eastmoney_result_data(const Json& reply, std::string_view what) {
    // Asked before the success check, so a reply recognized as having no data gets the answer of
    // datacenter_rows and not a failure from that check.
    if (is_datacenter_no_data(reply)) return datacenter_rows(reply);
    if (auto failed = check_eastmoney_success(reply, what)) return std::unexpected(std::move(*failed));
    const Json* data = find_path(reply, {"result", "data"});
    if (data == nullptr || !data->is_array()) {
        return std::unexpected(MarketError::source_schema_changed("东财" + std::string(what) + "缺少 result.data"));
    }
    // Points into the reply, so the reply must outlive each use of the pointer.
    return data;
}

std::expected<IndicatorPart, MarketError> parse_indicator_reply(const Json& reply, std::uint64_t periods,
                                                                std::string url) {
    auto data = eastmoney_result_data(reply, WHAT_INDICATORS);
    if (!data) return std::unexpected(std::move(data.error()));
    IndicatorPart part;
    part.name = first_name(**data);
    part.rows = collect_indicator_rows(**data);
    // Dates are compared as text, which relies on the normalized form sorting in calendar order.
    // Rows with equal dates keep their reply order and are not merged.
    std::stable_sort(part.rows.begin(), part.rows.end(),
                     [](const IndicatorRow& a, const IndicatorRow& b) { return a.report_date > b.report_date; });
    // Cuts after the sort, so the newest rows remain: 6 rows with periods 4 lose the 2 oldest.
    // With periods 0 nothing remains and the next check reports an empty source.
    if (part.rows.size() > periods) part.rows.resize(static_cast<std::size_t>(periods));
    if (part.rows.empty()) return std::unexpected(MarketError::source_empty());
    part.source = DatedDataSource{"东方财富·主要财务指标", std::move(url), part.rows.front().report_date};
    return part;
}

std::expected<ValuationPart, MarketError> parse_valuation_reply(const Json& reply, std::string url) {
    auto data = eastmoney_result_data(reply, WHAT_VALUATION);
    if (!data) return std::unexpected(std::move(data.error()));
    auto valuation = summarize_pe_history(**data);
    if (!valuation) return std::unexpected(std::move(valuation.error()));
    ValuationPart part;
    part.name = first_name(**data);
    // Copies the trade date before the valuation is moved out below; swapping the two statements
    // would read a moved-from string.
    part.source = DatedDataSource{"东方财富·历史估值", std::move(url), valuation->trade_date};
    part.valuation = std::move(*valuation);
    return part;
}

std::expected<DividendPart, MarketError> parse_dividend_reply(const Json& reply, std::string url) {
    auto data = eastmoney_result_data(reply, WHAT_DIVIDENDS);
    if (!data) return std::unexpected(std::move(data.error()));
    DividendPart part;
    part.name = first_name(**data);
    part.records = collect_dividend_rows(**data);
    if (part.records.empty()) return std::unexpected(MarketError::source_empty());
    // Keeps the first 12 dated records in reply order, without sorting, so the source date below
    // is that of the first record and not necessarily the newest.
    if (part.records.size() > MAX_DIVIDEND_RECORDS) part.records.resize(MAX_DIVIDEND_RECORDS);
    part.source = DatedDataSource{"东方财富·分红送配", std::move(url), part.records.front().report_date};
    return part;
}

}  // namespace tw::market::financials
