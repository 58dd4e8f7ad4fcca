#pragma once
// Fakes of the Eastmoney fund hosts (fund-data API, push quote, fund archive pages) and of the ETF issuer's site,
// served by one loopback FakeHttpServer. Each source's reply can be replaced to break it alone.
#include <cstddef>
#include <string>

#include "fakes/fake_http_server.hpp"

namespace tw::fakes {

inline constexpr const char* ETF_NAV_PATH = "/f10/lsjz";
inline constexpr const char* ETF_QUOTE_PATH = "/api/qt/stock/get";
inline constexpr const char* ETF_ARCHIVE_PATH = "/FundArchivesDatas.aspx";  // type=gmbd (scale), type=jjcc (holdings)
inline constexpr const char* SPY_PAGE_PATH = "/us/en/intermediary/etfs/spdr-sp-500-etf-trust-spy";
inline constexpr const char* SPY_XLSX_PATH =
    "/library-content/products/fund-data/etfs/us/holdings-daily-us-en-spy.xlsx";

std::string etf_fee_path(const std::string& symbol);  // "/jjfl_{symbol}.html"

// Canned replies of a healthy fund.
std::string eastmoney_nav_json(const std::string& dwjz = "\"1.2345\"", const std::string& fsrq = "2025-12-12");
std::string eastmoney_quote_json(const std::string& symbol, const std::string& price = "4.0",
                                 const std::string& iopv = "4.1", const std::string& date = "20251212");
std::string eastmoney_scale_page(const std::string& date = "2025-09-30", const std::string& value = "123.45");
std::string eastmoney_fee_page();
std::string eastmoney_holdings_page(std::size_t rows = 12, const std::string& as_of = "2025-09-30");
std::string ssga_fund_page(bool entity_quotes = false);

// The replies by source; replace one to break that source alone.
struct EtfFakeReplies {
    test::Reply nav, quote, scale, fees, holdings;
};
EtfFakeReplies healthy_a_share_replies(const std::string& symbol);

// Routes the five Eastmoney sources of `symbol` (the archive path dispatches on its type query).
void route_a_share(test::FakeHttpServer& server, const std::string& symbol, EtfFakeReplies replies);
void route_spy(test::FakeHttpServer& server, test::Reply page, test::Reply workbook);

// Points every ETF endpoint (Eastmoney fund API, F10, push, quote site, issuer's site) at `base_url` through the
// TIDEWELL_ENDPOINT_* variables; effective for Endpoints read after the call (or in child processes).
void point_etf_endpoints_at(const std::string& base_url);
// "TIDEWELL_ENDPOINT_...=base_url ..." for a shell command line.
std::string etf_endpoint_env(const std::string& base_url);

}  // namespace tw::fakes
