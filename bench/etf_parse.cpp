// Workbook parse of a 500-row holdings sheet and A-share assembly from canned parts, in microseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "fakes/etf_fake_sources.hpp"
#include "fakes/xlsx_writer.hpp"
#include "market/etf/eastmoney_etf_json.hpp"
#include "market/etf/eastmoney_fund_pages.hpp"
#include "market/etf/etf_assembly.hpp"
#include "market/etf/etf_result.hpp"
#include "market/etf/ssga_workbook.hpp"
#include "util/json_dump.hpp"

namespace {

// Times each call of f on its own and returns the element at t.size() / 2 of the sorted times, so
// 50 runs give index 25, the upper of the two middle values. No warm-up run is dropped; the median
// keeps a few slow calls from shifting the figure. runs must be at least 1, since an empty t has
// no element to return.
template <class F>
double median_us(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto a = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main() {
    using namespace tw;
    using namespace tw::market::etf;
    for (util::ZipMethod m : {util::ZipMethod::deflate, util::ZipMethod::zstd, util::ZipMethod::xz}) {
        // Built once per method outside the lambda, so compressing the sheet is not timed.
        const auto book = fakes::build_spy_workbook(500, m);
        std::size_t n = 0;
        const double us = median_us(50, [&] { n += parse_ssga_holdings_xlsx(book)->holdings.size(); });
        std::printf("workbook parse, 500 rows, method %d, %zu bytes: %.1f us (median of 50)\n", static_cast<int>(m),
                    book.size(), us);
    }

    const std::string symbol = "510300";
    // Both JSON texts become values here, before the clock starts; the three pages stay text and
    // are parsed within each timed run.
    const Json nav = Json::parse(fakes::eastmoney_nav_json());
    const Json quote = Json::parse(fakes::eastmoney_quote_json(symbol));
    const std::string scale = fakes::eastmoney_scale_page();
    const std::string fees = fakes::eastmoney_fee_page();
    const std::string holdings = fakes::eastmoney_holdings_page(12);
    market::AssetKey asset{"sh", symbol, "etf", std::nullopt, "CNY", {"1." + symbol, std::nullopt, std::nullopt}};
    std::size_t bytes = 0;
    const double parse_us = median_us(500, [&] {
        // Rebuilt on every run because the assembly below takes the parts by std::move.
        EastmoneyEtfParts parts{parse_eastmoney_nav(nav, "u"), parse_eastmoney_etf_quote(quote, symbol, "u"),
                                parse_eastmoney_scale_page(scale, "u"), parse_eastmoney_fee_page(fees, "u"),
                                parse_eastmoney_holdings_page(holdings, "u")};
        bytes += util::dump_json(Json(assemble_a_share_etf(asset, std::move(parts)))).size();
    });
    std::printf("A-share parts parsed, assembled and written: %.1f us (median of 500)\n", parse_us);
    EastmoneyEtfParts canned{parse_eastmoney_nav(nav, "u"), parse_eastmoney_etf_quote(quote, symbol, "u"),
                             parse_eastmoney_scale_page(scale, "u"), parse_eastmoney_fee_page(fees, "u"),
                             parse_eastmoney_holdings_page(holdings, "u")};
    // Passed without std::move so that canned serves all 2,000 runs; any copy the call makes
    // counts in the time.
    const double assemble_us = median_us(2000, [&] { bytes += assemble_a_share_etf(asset, canned).holdings.size(); });
    std::printf("A-share assembly from canned parts: %.2f us (median of 2000)\n", assemble_us);
    // Reading the sum keeps the results in use; the exit code is 1 only if it is zero.
    return bytes == 0;
}
