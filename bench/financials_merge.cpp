// Merge and derived metrics of 20 report periods, and a whole financial-report call answered from the cache.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "market/financials/financial_reports.hpp"
#include "market/financials/period_merge.hpp"
#include "market/financials/report_assembly.hpp"
#include "market/financials/report_values.hpp"
#include "market/market_state.hpp"

namespace {

using namespace tw::market;
using namespace tw::market::financials;
using Clock = std::chrono::steady_clock;

// Builds made-up statements once and times two paths over them in one process. parts_of dates its
// rows through quarter_end, the first loop gives assemble_report a fresh copy per round, and the
// second runs load_financial_reports on a local io_context against a 12-period record put in the
// cache beforehand. Either loop ends the program with code 1 when the number of periods is wrong,
// so a printed figure always stands for full results. quarter_end counts back from the end of
// 2024: index 5 gives year 2024 - 1 and ends[1], so "2023-09-30".
std::string quarter_end(int index) {
    static const char* ends[] = {"12-31", "09-30", "06-30", "03-31"};
    return std::to_string(2024 - index / 4) + "-" + ends[index % 4];
}

// Rows run from the newest quarter to the oldest, and round i gives all four tables the same date,
// so that they line up period by period. Valuation and dividends hold one record each, whatever
// the number of periods.
ReportParts parts_of(int periods) {
    StatementPart balance{{}, {"bs", "u", std::nullopt}};
    StatementPart income{{}, {"is", "u", std::nullopt}};
    StatementPart cash{{}, {"cf", "u", std::nullopt}};
    IndicatorPart indicators{"名称", {}, {"ind", "u", std::nullopt}};
    for (int i = 0; i < periods; ++i) {
        const std::string date = quarter_end(i);
        // The amounts grow by 1 % of the base per step into the past, so no two periods are equal:
        // at i = 19, k is 1.19 and total_assets 5950. The percentages stay fixed.
        const double k = 1.0 + i * 0.01;
        BalanceSheet b;
        b.total_assets = 5000 * k;
        b.parent_equity = 2000 * k;
        b.total_equity = 2400 * k;
        IncomeStatement s;
        s.total_revenue = 1000 * k;
        s.revenue = 950 * k;
        s.operating_cost = 600 * k;
        s.parent_net_profit = 150 * k;
        s.revenue_yoy_percent = 3.5;
        CashFlowStatement c;
        c.operating_cash_flow = 120 * k;
        c.capital_expenditure = 45 * k;
        FinancialIndicators f;
        f.eps = 0.5 * k;
        f.roe_weighted_percent = 7.2;
        balance.rows.push_back({b, date, "2025-01-01", "CNY", false});
        income.rows.push_back({s, date, "2025-01-01", "CNY", false});
        cash.rows.push_back({c, date, "2025-01-01", "CNY", false});
        indicators.rows.push_back({f, date, report_name_from_date(date), "2025-01-01", "CNY"});
    }
    ValuationPart valuation{Valuation{"2025-01-02"}, std::nullopt, {"val", "u", "2025-01-02"}};
    DividendPart dividends{{DividendRecord{"2023-12-31"}}, std::nullopt, {"div", "u", "2023-12-31"}};
    return {balance, income, cash, indicators, valuation, dividends};
}

// Takes a copy, so sorting leaves the caller's samples in the order measured. With an even count
// it returns the upper of the two middle values (index 1000 of 2000); v must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const ReportTarget target{"600000", "sh", "sh600000", "600000.SH"};
    const ReportParts parts = parts_of(20);

    // Merge, collection and derived metrics (the assembly step), 20 periods each time.
    std::vector<double> merge_us;
    for (int i = 0; i < 2000; ++i) {
        // assemble_report gets its input by move, so each round needs its own copy; making it
        // before the clock starts keeps the copying out of the figure.
        ReportParts copy = parts;
        const auto start = Clock::now();
        ReportOutcome out = assemble_report(target, 20, std::move(copy), std::nullopt, false);
        const auto end = Clock::now();
        if (out.record.periods.size() != 20) return 1;
        merge_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::printf("merge + metrics, 20 periods: median %.1f us, best %.1f us\n", median(merge_us),
                *std::min_element(merge_us.begin(), merge_us.end()));

    // A whole call answered by a fresh cache entry.
    auto state = MarketState::create().value();
    const tw::net::Endpoints endpoints = tw::net::Endpoints::defaults();
    ReportOutcome out = assemble_report(target, 12, parts_of(12), std::nullopt, false);
    // The key must equal the one load_financial_reports forms for the arguments used below, where
    // the last one is left empty; otherwise the timed call is no cache hit.
    report_cache_put(*state, "sh|600000|12", out.record);
    boost::asio::io_context io;
    std::vector<double> call_us;
    for (int i = 0; i < 2000; ++i) {
        const auto start = Clock::now();
        auto fut = boost::asio::co_spawn(io, load_financial_reports(*state, "600000", "sh", std::nullopt, endpoints),
                                         boost::asio::use_future);
        // run() leaves the context stopped once it is out of work, and without restart() the next
        // run() would return at once. This thread is the only one driving io, so run() must also
        // come before get(), which would otherwise wait forever.
        io.restart();
        io.run();
        auto record = fut.get();
        const auto end = Clock::now();
        if (!record || record->periods.size() != 12) return 1;
        call_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::printf("cached fetch_financial_reports call: median %.1f us\n", median(call_us));
    return 0;
}
