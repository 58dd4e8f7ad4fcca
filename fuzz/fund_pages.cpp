// Fund pages read by their table headers and markers: the Eastmoney scale, fee and holdings pages and the
// issuer's fund page. Pages reach the readers as valid UTF-8.
#include <string>

#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "market/etf/eastmoney_fund_pages.hpp"
#include "market/etf/etf_text.hpp"
#include "market/etf/ssga_fund_page.hpp"
#include "util/text.hpp"

TIDEWELL_FUZZ_TARGET(fund_pages) {
    using namespace tw::market::etf;
    const std::string page = tw::util::sanitize_utf8(tw::fuzz::as_text(data, size));
    (void)parse_eastmoney_scale_page(page, "https://fund.example/scale");
    (void)parse_eastmoney_fee_page(page, "https://fund.example/fees");
    auto holdings = parse_eastmoney_holdings_page(page, "https://fund.example/holdings");
    if (holdings) tw::fuzz::require(holdings->holdings.size() <= ETF_MAX_HOLDINGS, "at most ten holdings");
    (void)parse_spy_fund_page(page, "https://issuer.example/spy");
    for (const auto& row : html_table_rows(page)) tw::fuzz::require(!row.empty(), "table rows hold a cell");
    (void)parse_number_text(page.substr(0, 64));
    (void)parse_day_month_year(page.substr(0, 32));
    (void)parse_month_day_year(page.substr(0, 32));
    return 0;
}
