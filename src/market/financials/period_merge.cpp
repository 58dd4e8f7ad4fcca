/*
 * Builds the list of report periods in three steps that must run in order: merge the fetched rows
 * into a map by report date, collect the newest periods from it, then derive ratios on that list.
 * Where several rows share a date, the notice date, currency and audit flag keep the first value
 * seen, while statements and indicators take the last. The derived ratios overwrite indicators
 * supplied by the source wherever the statements allow it.
 */
#include "market/financials/period_merge.hpp"

#include <algorithm>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "market/financials/report_values.hpp"
#include "util/text.hpp"

namespace tw::market::financials {

namespace {

// The first value present wins, so the order of the merge calls decides which source supplies a
// shared field.
template <class T>
void fill_if_absent(std::optional<T>& target, const std::optional<T>& value) {
    if (!target) target = value;
}

// The year of a report date: four digits, or a sign and three digits.
std::optional<int> report_year(std::string_view date) {
    // Besides the length, this makes sure that the cut after four bytes does not split a
    // multi-byte character.
    if (date.size() < 4 || !util::is_char_boundary(date, 4)) return std::nullopt;
    const std::string_view head = date.substr(0, 4);
    std::size_t start = 0;
    if (head[0] == '+' || head[0] == '-') start = 1;
    for (std::size_t i = start; i < 4; ++i) {
        if (!util::is_ascii_digit(head[i])) return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = start; i < 4; ++i) value = value * 10 + (head[i] - '0');
    // "2024-03-31" gives 2024, "+123" gives 123 and "-123" gives -123; any other character among
    // the first four gives no year.
    return head[0] == '-' ? -value : value;
}

// Equity of the parent's shareholders is preferred; total equity stands in only when it is absent.
std::optional<double> equity_of(const BalanceSheet& sheet) {
    return sheet.parent_equity ? sheet.parent_equity : sheet.total_equity;
}

}  // namespace

// The source is listed even if the part has no rows. Call once per statement kind: rows of
// different kinds meet in one entry because the report date is the key.
void merge_statement_rows(StatementPart part, PeriodMap& map, std::vector<DatedDataSource>& sources) {
    sources.push_back(std::move(part.source));
    for (StatementRow& row : part.rows) {
        // Creates an empty entry the first time a date is seen and returns the existing one
        // afterwards.
        PeriodEntry& entry = map[row.report_date];
        fill_if_absent(entry.notice_date, row.notice_date);
        fill_if_absent(entry.currency, row.currency);
        fill_if_absent(entry.audited, row.audited);
        // The last branch takes whatever alternative is left, so a new statement type needs its
        // own branch before it.
        std::visit(
            [&entry](auto&& statement) {
                using T = std::decay_t<decltype(statement)>;
                if constexpr (std::is_same_v<T, BalanceSheet>) {
                    entry.balance_sheet = std::move(statement);
                } else if constexpr (std::is_same_v<T, IncomeStatement>) {
                    entry.income_statement = std::move(statement);
                } else {
                    entry.cash_flow_statement = std::move(statement);
                }
            },
            std::move(row.statement));
    }
}

void merge_indicator_rows(IndicatorPart part, PeriodMap& map, std::vector<DatedDataSource>& sources) {
    sources.push_back(std::move(part.source));
    for (IndicatorRow& row : part.rows) {
        PeriodEntry& entry = map[row.report_date];
        // Name and indicators replace what the entry held, unlike the notice date and currency,
        // which an earlier statement may already have set.
        entry.report_name = std::move(row.report_name);
        fill_if_absent(entry.notice_date, row.notice_date);
        fill_if_absent(entry.currency, row.currency);
        entry.indicators = std::move(row.indicators);
    }
}

// Takes the map by value because the entries are emptied into the result.
std::vector<ReportPeriod> collect_report_periods(PeriodMap map, std::uint64_t periods) {
    std::vector<ReportPeriod> list;
    // The minimum is taken in 64 bits before the cast, so a huge period count cannot reserve more
    // than the map holds.
    list.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(periods, map.size())));
    // Walks from the largest key, which is the newest date. With 15 dates and a limit of 12, the
    // three oldest are left out; a limit of 0 gives an empty list.
    for (auto it = map.rbegin(); it != map.rend() && list.size() < periods; ++it) {
        PeriodEntry& entry = it->second;
        ReportPeriod period;
        period.report_date = it->first;
        period.report_name = entry.report_name ? std::move(*entry.report_name) : report_name_from_date(it->first);
        period.notice_date = std::move(entry.notice_date);
        period.currency = std::move(entry.currency);
        period.audited = entry.audited;
        period.balance_sheet = std::move(entry.balance_sheet);
        period.income_statement = std::move(entry.income_statement);
        period.cash_flow_statement = std::move(entry.cash_flow_statement);
        period.indicators = entry.indicators;
        list.push_back(std::move(period));
    }
    return list;
}

// Works in place on the collected list and looks for the previous year-end only within it. With
// the four periods 2024-09-30, 2024-06-30, 2024-03-31 and 2023-12-31, the first three find the
// 2023 year-end sheet, while the last finds no 2022 sheet and gets no averages.
void derive_report_metrics(std::vector<ReportPeriod>& periods) {
    // Balance sheets by report date, copied so that the lookups below do not depend on positions
    // in the list.
    std::unordered_map<std::string, BalanceSheet> sheets;
    for (const ReportPeriod& p : periods) {
        if (p.balance_sheet) sheets.emplace(p.report_date, *p.balance_sheet);
    }

    for (ReportPeriod& period : periods) {
        // Without an income statement nothing is derived and the source's indicators stay as they
        // are.
        if (!period.income_statement) continue;
        const IncomeStatement& income = *period.income_statement;
        FinancialIndicators& f = period.indicators;

        // The gross margin starts from operating revenue and the net margin from total revenue;
        // each falls back to the other figure when its own is absent.
        const OptNum rev_gross = income.revenue ? income.revenue : income.total_revenue;
        const OptNum rev_net = income.total_revenue ? income.total_revenue : income.revenue;
        const OptNum profit = income.parent_net_profit ? income.parent_net_profit : income.net_profit;

        if (income.revenue_yoy_percent) f.revenue_yoy_percent = income.revenue_yoy_percent;
        if (income.parent_net_profit_yoy_percent)
            f.parent_net_profit_yoy_percent = income.parent_net_profit_yoy_percent;

        // Revenue 200 and cost 150 give (200 - 150) / 200 * 100 = 25. If an input is missing or
        // the guard rejects the divisor, the source's own margin stays.
        if (rev_gross && income.operating_cost && passes_divisor_guard(*rev_gross)) {
            f.gross_margin_percent = round6((*rev_gross - *income.operating_cost) / *rev_gross * 100.0);
        }

        // Kept as a ratio for the DuPont product below; the percentages come from the rounded
        // ratio. Profit 30 on revenue 200 gives 0.15 and 15 percent.
        OptNum margin;
        if (rev_net && profit && passes_divisor_guard(*rev_net)) {
            margin = round6(*profit / *rev_net);
            f.net_margin_percent = round6(*margin * 100.0);
            f.dupont_net_margin_percent = f.net_margin_percent;
        }

        if (period.cash_flow_statement) {
            const OptNum ocf = period.cash_flow_statement->operating_cash_flow;
            const OptNum capex = period.cash_flow_statement->capital_expenditure;
            // Once a cash flow statement exists, these three figures come from it alone: they are
            // cleared first, so a source value cannot survive beside derived ones.
            if (!ocf) {
                f.cash_conversion_ratio.reset();
                f.free_cash_flow.reset();
                f.capex_to_operating_cash_percent.reset();
            } else {
                f.cash_conversion_ratio.reset();
                if (profit && passes_divisor_guard(*profit)) f.cash_conversion_ratio = round6(*ocf / *profit);
                f.free_cash_flow.reset();
                f.capex_to_operating_cash_percent.reset();
                if (capex) {
                    // Operating cash 50 and capital spending 20 give free cash flow 30 and a share
                    // of 40 percent. The subtraction needs no divisor, so it is kept even when the
                    // guard rejects the operating cash flow.
                    f.free_cash_flow = round2(*ocf - *capex);
                    if (passes_divisor_guard(*ocf)) {
                        f.capex_to_operating_cash_percent = round6(round6(*capex / *ocf) * 100.0);
                    }
                }
            }
        }

        // The averages need a balance sheet at both ends. Each early exit from here leaves the
        // remaining DuPont fields as the source gave them.
        if (!period.balance_sheet) continue;
        const auto year = report_year(period.report_date);
        if (!year) continue;
        // The opening sheet is the year-end before the period's year, for interim and annual
        // reports alike: both 2024-03-31 and 2024-12-31 look up "2023-12-31".
        const auto previous = sheets.find(std::to_string(*year - 1) + "-12-31");
        if (previous == sheets.end()) continue;
        const BalanceSheet& prev = previous->second;
        const BalanceSheet& cur = *period.balance_sheet;

        OptNum avg_assets;
        if (prev.total_assets && cur.total_assets) avg_assets = (*prev.total_assets + *cur.total_assets) * 0.5;
        OptNum avg_equity;
        const OptNum prev_equity = equity_of(prev);
        const OptNum cur_equity = equity_of(cur);
        if (prev_equity && cur_equity) avg_equity = (*prev_equity + *cur_equity) * 0.5;

        OptNum turnover;
        if (rev_net && avg_assets && passes_divisor_guard(*avg_assets)) turnover = round6(*rev_net / *avg_assets);

        // Assigned even when empty, so that a turnover from the source is not mixed with a
        // multiplier derived here.
        f.dupont_asset_turnover = turnover;
        // Assets of 900 and 1100 average 1000 and equity of 400 and 600 averages 500, so the
        // multiplier is 2. With revenue 200 the turnover is 0.2, and a margin of 0.15 gives 0.15 *
        // 0.2 * 2 * 100 = 6 percent.
        if (avg_assets && avg_equity && passes_divisor_guard(*avg_equity)) {
            const double multiplier = round6(*avg_assets / *avg_equity);
            f.dupont_equity_multiplier = multiplier;
            f.roe_dupont_percent.reset();
            if (margin && turnover) f.roe_dupont_percent = round6(((*margin * *turnover) * multiplier) * 100.0);
        } else {
            f.dupont_equity_multiplier.reset();
            f.roe_dupont_percent.reset();
        }
    }
}

}  // namespace tw::market::financials
