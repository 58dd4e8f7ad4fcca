/*
 * Decides what a report call returns once its parts have arrived. Each part either adds data and
 * its source or leaves a section key and a warning, so one failed part does not sink the report.
 * The merged periods and the count of statements obtained then choose between a fresh record, the
 * stale copy and an error. The loader uses the small helpers around it to settle the count and
 * cache key beforehand and to mark a stale copy afterwards.
 */
#include "market/financials/report_assembly.hpp"

#include <algorithm>

#include "market/financials/period_merge.hpp"

namespace tw::market::financials {

std::uint64_t effective_report_periods(std::optional<std::uint64_t> periods) {
    if (!periods) return DEFAULT_REPORT_PERIODS;
    // A count of 0 becomes 4 and 50 becomes 20.
    return std::clamp(*periods, MIN_REPORT_PERIODS, MAX_REPORT_PERIODS);
}

// The count is part of the key, so a cached report of 12 periods does not answer a request for 4.
// Pass the clamped count, or equal requests would get separate entries.
std::string report_cache_key(const ReportTarget& target, std::uint64_t periods) {
    return target.market + "|" + target.code + "|" + std::to_string(periods);
}

ReportOutcome assemble_report(const ReportTarget& target, std::uint64_t periods, ReportParts parts,
                              std::optional<PartResult<IndicatorPart>> fallback, bool have_stale) {
    PeriodMap map;
    std::vector<DatedDataSource> sources;
    std::vector<std::string> missing;
    std::vector<std::string> warnings;
    std::string name;
    int statement_count = 0;

    // Handles one statement: merges and counts it, or records its section key together with the
    // reason.
    const auto statement = [&](PartResult<StatementPart>& part, const char* key, const char* warning) {
        if (part) {
            merge_statement_rows(std::move(*part), map, sources);
            ++statement_count;
        } else {
            missing.emplace_back(key);
            warnings.push_back(warning + part.error().display());
        }
    };
    // The order matters: where dates coincide, the balance sheet's notice date, currency and audit
    // flag win over those of the later statements, and the sources are listed in this order too.
    statement(parts.balance_sheet, "balanceSheet", "资产负债表未取到: ");
    statement(parts.income_statement, "incomeStatement", "利润表未取到: ");
    statement(parts.cash_flow, "cashFlowStatement", "现金流量表未取到: ");

    if (parts.indicators) {
        // Read before the part is moved into the merge. The indicators have first claim on the
        // name; valuation and then dividends supply it only while it is empty.
        name = parts.indicators->name.value_or("");
        merge_indicator_rows(std::move(*parts.indicators), map, sources);
    } else {
        const std::string eastmoney = parts.indicators.error().display();
        // A successful fallback leaves a warning but no missing section, so it does not make the
        // report degraded by itself.
        if (fallback && *fallback) {
            warnings.push_back("东财财务指标未取到，已回退新浪: " + eastmoney);
            name = (*fallback)->name.value_or("");
            merge_indicator_rows(std::move(**fallback), map, sources);
        } else {
            const std::string sina = fallback ? fallback->error().display() : std::string();
            missing.emplace_back("financialIndicators");
            warnings.push_back("财务指标未取到: 东财 " + eastmoney + "; 新浪回退 " + sina);
        }
    }

    std::optional<Valuation> valuation;
    if (parts.valuation) {
        if (name.empty()) name = parts.valuation->name.value_or("");
        sources.push_back(std::move(parts.valuation->source));
        valuation = std::move(parts.valuation->valuation);
    } else {
        missing.emplace_back("valuation");
        warnings.push_back("PE 历史分位未取到: " + parts.valuation.error().display());
    }

    std::vector<DividendRecord> dividends;
    if (parts.dividends) {
        if (name.empty()) name = parts.dividends->name.value_or("");
        sources.push_back(std::move(parts.dividends->source));
        dividends = std::move(parts.dividends->records);
    } else {
        missing.emplace_back("dividends");
        warnings.push_back("分红记录未取到: " + parts.dividends.error().display());
    }

    ReportOutcome outcome;
    // With no period at all, the stale copy is used or the call fails. With indicators but no
    // statement, a stale copy is still preferred; without one, the indicator-only report goes on
    // to be served. The failing path sets only the error because an outcome starts as Failed.
    if (map.empty() || (statement_count == 0 && have_stale)) {
        if (have_stale) {
            outcome.kind = ReportOutcome::Kind::UseStale;
        } else {
            outcome.error = MarketError::source_unavailable("多期财报三表与指标均未取到");
        }
        return outcome;
    }

    std::vector<ReportPeriod> list = collect_report_periods(std::move(map), periods);
    derive_report_metrics(list);
    // The map is not empty here, so this happens only for a period count of 0, which
    // effective_report_periods never returns.
    if (list.empty()) {
        outcome.error = MarketError::source_empty();
        return outcome;
    }
    // Sorting first is required, since unique removes only neighbouring duplicates.
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    if (warnings.size() > MAX_REPORT_WARNINGS) warnings.resize(MAX_REPORT_WARNINGS);

    DeepFinancials& record = outcome.record;
    record.code = target.code;
    record.market = target.market;
    record.name = std::move(name);
    // Must be read before the list is moved on the next line; the front is the newest period.
    record.data_date = list.front().report_date;
    record.periods = std::move(list);
    record.valuation = std::move(valuation);
    record.dividends = std::move(dividends);
    record.sources = std::move(sources);
    // Must also come before the move of the missing keys, or a degraded report could look
    // complete.
    record.degraded = !missing.empty();
    record.missing_sections = std::move(missing);
    record.warnings = std::move(warnings);
    record.is_stale = false;
    outcome.kind = ReportOutcome::Kind::Fresh;
    return outcome;
}

DeepFinancials mark_report_stale(DeepFinancials record) {
    record.degraded = true;
    record.is_stale = true;
    record.warnings.insert(record.warnings.begin(), STALE_REPORT_NOTICE);
    return record;
}

}  // namespace tw::market::financials
