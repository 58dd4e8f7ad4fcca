#pragma once
// Every outside host the program talks to, with compiled-in defaults. Each entry can be overridden by the
// environment variable TIDEWELL_ENDPOINT_<NAME>; start-up reads the record once and hands it to what uses it.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::net {

struct Endpoints {
    // Eastmoney
    std::string eastmoney_push;             // push2 quote host
    std::string eastmoney_push_his;         // push2his historical-quote host
    std::string eastmoney_datacenter;       // datacenter web host
    std::string eastmoney_securities_data;  // securities data host
    std::string eastmoney_search;           // suggestion (search API) host
    std::string eastmoney_news;             // announcement host
    std::string eastmoney_fund_api;         // fund-data API host
    std::string eastmoney_fund_f10;         // fund archive (F10) site host
    std::string eastmoney_quote_site;       // public quote site, Referer root
    std::string eastmoney_main_site;        // main web site, Referer root of the search requests
    std::string eastmoney_data_site;        // data site, Referer root of the report requests
    std::string eastmoney_ut_token;         // access token (ut) sent with the ETF quote requests
    // Tencent
    std::string tencent_quote;       // quote host
    std::string tencent_kline;       // app-stock API host
    std::string tencent_stock_site;  // public stock site, Referer root
    // Sina
    std::string sina_quote;         // quote host
    std::string sina_open_api;      // open finance API host
    std::string sina_finance_site;  // public finance site, Referer root
    // Yahoo Finance
    std::string yahoo_query;  // query / chart API host
    std::string yahoo_site;   // public site, Referer root
    // ETF issuer
    std::string ssga_site;  // issuer's site host
    // TDX quote server, host:port
    std::string tdx;
    // The maker's services
    std::string backend;          // backend API base, ending in /api
    std::string update_manifest;  // release manifest URL
    std::string content;          // content host

    // The defaults with the overrides of this process's environment applied.
    static Endpoints from_environment();
    // Whether TIDEWELL_ENDPOINT_BACKEND is set: without it the desktop program serves its own backend.
    static bool backend_configured();
    // The compiled-in defaults only.
    static Endpoints defaults();
    // Defaults with overrides taken from `lookup` (variable name -> value or nullptr).
    template <class Lookup>
    static Endpoints from(Lookup&& lookup) {
        Endpoints e = defaults();
        for (auto& [name, field] : e.fields()) {
            if (const char* v = lookup(std::string("TIDEWELL_ENDPOINT_") + std::string(name)); v != nullptr) *field = v;
        }
        return e;
    }

    // Every entry as (NAME, value), in declaration order.
    std::vector<std::pair<std::string_view, std::string>> entries() const;
    // Every entry as "NAME=value", one a line.
    std::string listing() const;

private:
    std::vector<std::pair<std::string_view, std::string*>> fields();
};

}  // namespace tw::net
