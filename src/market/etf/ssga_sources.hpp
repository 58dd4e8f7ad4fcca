#pragma once
// The issuer's two SPY sources, the fund page and the daily holdings workbook, fetched together in one task.
#include <boost/asio/awaitable.hpp>

#include "market/etf/etf_parts.hpp"
#include "market/market_state.hpp"
#include "net/endpoints.hpp"

namespace tw::market::etf {

inline constexpr const char* SPY_FUND_PAGE_PATH = "/us/en/intermediary/etfs/spdr-sp-500-etf-trust-spy";
inline constexpr const char* SPY_HOLDINGS_PATH =
    "/library-content/products/fund-data/etfs/us/holdings-daily-us-en-spy.xlsx";

// From the issuer's site of `endpoints`, which must outlive the call.
boost::asio::awaitable<PartResult<SpyFundPart>> fetch_spy_fund_page(MarketState& state,
                                                                    const net::Endpoints& endpoints);
boost::asio::awaitable<PartResult<SpyHoldingsPart>> fetch_spy_holdings(MarketState& state,
                                                                       const net::Endpoints& endpoints);

// Both branches run to completion; the fund page's outcome comes first.
boost::asio::awaitable<SpyParts> fetch_ssga_spy_parts(MarketState& state, const net::Endpoints& endpoints);

}  // namespace tw::market::etf
