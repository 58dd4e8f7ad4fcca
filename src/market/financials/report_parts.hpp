#pragma once
// The fetches of the report parts: three Sina statements, the Eastmoney indicators, PE history and dividends, and
// the Sina indicator fallback; and the join that runs the six together until every one has its result.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "market/financials/report_assembly.hpp"
#include "market/market_state.hpp"
#include "net/endpoints.hpp"

namespace tw::market::financials {

// Request URLs on the hosts of `endpoints`, exactly as sent and recorded in the part's source.
std::string sina_report_url(const std::string& sina_symbol, std::string_view source_value, std::uint64_t periods,
                            const net::Endpoints& endpoints);
std::string indicator_url(const std::string& secucode, std::uint64_t periods, const net::Endpoints& endpoints);
std::string valuation_url(const std::string& code, const net::Endpoints& endpoints);
std::string dividend_url(const std::string& code, const net::Endpoints& endpoints);

// The fetches read `endpoints` until they end, so it must outlive them.
boost::asio::awaitable<PartResult<StatementPart>> fetch_sina_statement(MarketState& state, std::string sina_symbol,
                                                                       StatementKind kind, std::uint64_t periods,
                                                                       const net::Endpoints& endpoints);
boost::asio::awaitable<PartResult<IndicatorPart>> fetch_indicator_part(MarketState& state, std::string secucode,
                                                                       std::uint64_t periods,
                                                                       const net::Endpoints& endpoints);
boost::asio::awaitable<PartResult<ValuationPart>> fetch_valuation_part(MarketState& state, std::string code,
                                                                       const net::Endpoints& endpoints);
boost::asio::awaitable<PartResult<DividendPart>> fetch_dividend_part(MarketState& state, std::string code,
                                                                     const net::Endpoints& endpoints);
boost::asio::awaitable<PartResult<IndicatorPart>> fetch_sina_indicator_fallback(MarketState& state, ReportTarget target,
                                                                                std::uint64_t periods,
                                                                                const net::Endpoints& endpoints);

// All six parts, each its own value or error; one failing never cancels the others.
boost::asio::awaitable<ReportParts> fetch_report_parts(MarketState& state, ReportTarget target, std::uint64_t periods,
                                                       const net::Endpoints& endpoints);

}  // namespace tw::market::financials
