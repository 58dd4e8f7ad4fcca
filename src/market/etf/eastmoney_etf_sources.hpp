#pragma once
// The five Eastmoney sources of a Shanghai or Shenzhen fund and the join that runs them together in one task.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "market/etf/etf_parts.hpp"
#include "market/market_state.hpp"
#include "net/endpoints.hpp"

namespace tw::market::etf {

// Each from the hosts of `endpoints`, which must outlive the call.
boost::asio::awaitable<PartResult<EtfNavPart>> fetch_eastmoney_nav(MarketState& state, std::string symbol,
                                                                   const net::Endpoints& endpoints);
boost::asio::awaitable<PartResult<EtfQuotePart>> fetch_eastmoney_etf_quote(MarketState& state, std::string symbol,
                                                                           std::string secid,
                                                                           const net::Endpoints& endpoints);
boost::asio::awaitable<PartResult<EtfScalePart>> fetch_eastmoney_scale(MarketState& state, std::string symbol,
                                                                       const net::Endpoints& endpoints);
boost::asio::awaitable<PartResult<EtfFeePart>> fetch_eastmoney_fees(MarketState& state, std::string symbol,
                                                                    const net::Endpoints& endpoints);
boost::asio::awaitable<PartResult<EtfHoldingsPart>> fetch_eastmoney_holdings(MarketState& state, std::string symbol,
                                                                             const net::Endpoints& endpoints);

// Runs the five sources to completion; their requests reach the gate in branch order and the results come back in
// that order whatever order they finish in.
boost::asio::awaitable<EastmoneyEtfParts> fetch_eastmoney_etf_parts(MarketState& state, std::string symbol,
                                                                    std::string secid, const net::Endpoints& endpoints);

}  // namespace tw::market::etf
