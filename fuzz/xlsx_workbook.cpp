// The issuer's holdings workbook: ZIP archive, capped entries, the shared strings and the sheet layout.
#include <span>

#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "market/etf/ssga_workbook.hpp"

TIDEWELL_FUZZ_TARGET(xlsx_workbook) {
    using namespace tw::market::etf;
    auto holdings = parse_ssga_holdings_xlsx(std::span<const std::uint8_t>(data, size));
    if (holdings) tw::fuzz::require(holdings->holdings.size() <= SSGA_MAX_HOLDINGS, "at most ten holdings");
    return 0;
}
