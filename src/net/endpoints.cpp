/*
 * Builds the table of service addresses and ties each member to the name its environment variable
 * ends in. from_environment() starts from defaults() and writes overrides through the pointers
 * fields() returns; entries() and listing() read the same table back. The mapping from name to
 * member therefore exists once, and an added member takes part in overrides and output only after
 * it has a row there.
 */
#include "net/endpoints.hpp"

#include <cstdlib>

namespace tw::net {

Endpoints Endpoints::defaults() {
    Endpoints e;
    e.eastmoney_push = "https://push2.eastmoney.com";
    e.eastmoney_push_his = "https://push2his.eastmoney.com";
    e.eastmoney_datacenter = "https://datacenter-web.eastmoney.com";
    e.eastmoney_securities_data = "https://datacenter.eastmoney.com";
    e.eastmoney_search = "https://searchapi.eastmoney.com";
    e.eastmoney_news = "https://np-anotice-stock.eastmoney.com";
    e.eastmoney_fund_api = "https://api.fund.eastmoney.com";
    e.eastmoney_fund_f10 = "https://fundf10.eastmoney.com";
    e.eastmoney_quote_site = "https://quote.eastmoney.com";
    e.eastmoney_main_site = "https://www.eastmoney.com";
    e.eastmoney_data_site = "https://data.eastmoney.com";
    e.eastmoney_ut_token = "5e8f2a61c7d39b04e6a18f7c2d95b30e";
    e.tencent_quote = "https://qt.gtimg.cn";
    e.tencent_kline = "https://web.ifzq.gtimg.cn";
    e.tencent_stock_site = "https://gu.qq.com";
    e.sina_quote = "https://hq.sinajs.cn";
    e.sina_open_api = "https://quotes.sina.cn";
    e.sina_finance_site = "https://finance.sina.com.cn";
    e.yahoo_query = "https://query1.finance.yahoo.com";
    e.yahoo_site = "https://finance.yahoo.com";
    e.ssga_site = "https://www.ssga.com";
    // Host and port without a scheme, unlike the https values around it.
    e.tdx = "119.147.212.81:7709";
    e.backend = "https://api.tidewell.app/api";
    e.update_manifest = "https://download.tidewell.app/releases/latest.json";
    e.content = "https://download.tidewell.app";
    return e;
}

// The pointers lead into this very object, so they go stale once it is destroyed, and a copy needs
// its own fields() call. The names are literals and outlive it. For example, the row "TDX" makes
// from() look up TIDEWELL_ENDPOINT_TDX and assign to tdx.
std::vector<std::pair<std::string_view, std::string*>> Endpoints::fields() {
    return {
        {"EASTMONEY_PUSH", &eastmoney_push},
        {"EASTMONEY_PUSH_HIS", &eastmoney_push_his},
        {"EASTMONEY_DATACENTER", &eastmoney_datacenter},
        {"EASTMONEY_SECURITIES_DATA", &eastmoney_securities_data},
        {"EASTMONEY_SEARCH", &eastmoney_search},
        {"EASTMONEY_NEWS", &eastmoney_news},
        {"EASTMONEY_FUND_API", &eastmoney_fund_api},
        {"EASTMONEY_FUND_F10", &eastmoney_fund_f10},
        {"EASTMONEY_QUOTE_SITE", &eastmoney_quote_site},
        {"EASTMONEY_MAIN_SITE", &eastmoney_main_site},
        {"EASTMONEY_DATA_SITE", &eastmoney_data_site},
        {"EASTMONEY_UT_TOKEN", &eastmoney_ut_token},
        {"TENCENT_QUOTE", &tencent_quote},
        {"TENCENT_KLINE", &tencent_kline},
        {"TENCENT_STOCK_SITE", &tencent_stock_site},
        {"SINA_QUOTE", &sina_quote},
        {"SINA_OPEN_API", &sina_open_api},
        {"SINA_FINANCE_SITE", &sina_finance_site},
        {"YAHOO_QUERY", &yahoo_query},
        {"YAHOO_SITE", &yahoo_site},
        {"SSGA_SITE", &ssga_site},
        {"TDX", &tdx},
        {"BACKEND", &backend},
        {"UPDATE_MANIFEST", &update_manifest},
        {"CONTENT", &content},
    };
}

// from() copies each value into its string right after the lookup, so no getenv pointer is kept. A
// variable that is set but empty is non-null and replaces the default.
Endpoints Endpoints::from_environment() {
    return from([](const std::string& name) { return std::getenv(name.c_str()); });
}

// Asks the environment itself, because a finished record cannot tell a default from an override
// with the same text.
bool Endpoints::backend_configured() { return std::getenv("TIDEWELL_ENDPOINT_BACKEND") != nullptr; }

std::vector<std::pair<std::string_view, std::string>> Endpoints::entries() const {
    // fields() is not const and hands out writable pointers, so it runs on a copy; the strings are
    // copied out before that copy dies.
    auto copy = *this;
    std::vector<std::pair<std::string_view, std::string>> out;
    for (auto& [name, field] : copy.fields()) out.emplace_back(name, *field);
    return out;
}

std::string Endpoints::listing() const {
    std::string out;
    for (const auto& [name, value] : entries()) {
        out += name;
        out += '=';
        out += value;
        out += '\n';
    }
    return out;
}

}  // namespace tw::net
