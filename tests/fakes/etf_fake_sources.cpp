/*
 * Builds reply bodies in the layouts of the fund sources, installs them on a fake HTTP server and
 * directs the program's endpoints there through environment variables. The default bodies are
 * gathered into one EtfFakeReplies, in which a test can swap a member before route_a_share
 * installs them by path. Bodies are joined as plain text without escaping, so each argument must
 * already fit the place where it lands.
 */
#include "fakes/etf_fake_sources.hpp"

#include <cstdlib>
#include <memory>

#include "fakes/xlsx_writer.hpp"

namespace tw::fakes {

namespace {

// Both functions that set up endpoints loop over this list, so the test process and its child
// processes redirect the same hosts.
constexpr const char* ETF_ENDPOINT_NAMES[] = {"EASTMONEY_FUND_API", "EASTMONEY_FUND_F10", "EASTMONEY_PUSH",
                                              "EASTMONEY_QUOTE_SITE", "SSGA_SITE"};

std::string html(const std::string& body) { return body; }

}  // namespace

std::string etf_fee_path(const std::string& symbol) { return "/jjfl_" + symbol + ".html"; }

// dwjz lands without added quotes, so the caller chooses its JSON type: "\"1.2345\"" gives a
// string and "null" gives null. fsrq is quoted by the template.
std::string eastmoney_nav_json(const std::string& dwjz, const std::string& fsrq) {
    return R"({"Data":{"LSJZList":[{"FSRQ":")" + fsrq + R"(","DWJZ":)" + dwjz +
           R"(,"LJJZ":"1.5","JZZZL":"0.12"}],"FundType":"001"},"ErrCode":0,"ErrMsg":null,"TotalCount":1})";
}

// price, iopv and date go in as bare JSON tokens, so "4.0" becomes a number; only the symbol gets
// quotes. The fund name is padded with a space on both sides.
std::string eastmoney_quote_json(const std::string& symbol, const std::string& price, const std::string& iopv,
                                 const std::string& date) {
    return R"({"rc":0,"rt":4,"data":{"f43":)" + price + R"(,"f57":")" + symbol +
           R"(","f58":" 沪深300ETF ","f124":1765519200,"f297":)" + date + R"(,"f402":0,"f441":)" + iopv + "}}";
}

// The page is a script assignment holding HTML in double quotes, so the markup uses single quotes.
// The second row is dated 2025-06-30 and has "bad" as its net assets, so a reader that picks that
// row gets no number.
std::string eastmoney_scale_page(const std::string& date, const std::string& value) {
    return html(
        "var apidata={ content:\"<table class='w782 comm gmbd'><thead><tr><th>日期</th><th>期间申购（亿份）</th>"
        "<th>期间赎回（亿份）</th><th>期末总份额（亿份）</th><th>期末净资产（亿元）</th><th>净资产变动率</th>"
        "</tr></thead><tbody><tr><td>" +
        date +
        "</td><td class='tor'>12.00</td><td class='tor'>3.50</td>"
        "<td class='tor'>300.00</td><td class='tor'>" +
        value +
        "</td><td class='tor'>1.2%</td></tr>"
        "<tr><td>2025-06-30</td><td>1</td><td>1</td><td>1</td><td>bad</td><td>1</td></tr></tbody></table>\"};");
}

// Labels and values alternate as cells of one row, so a value belongs to the cell before it. The
// third fee has dashes in place of a percentage, which covers a fee without a figure.
std::string eastmoney_fee_page() {
    return html(
        "<html><body><div class='boxitem'><h4>运作费用</h4><table class='w770 comm jjfl'><tbody><tr>"
        "<td class='th w110'>管理费率</td><td class='w135'>0.50%（每年）</td>"
        "<td class='th w110'>托管费率</td><td class='w135'>0.10%（每年）</td>"
        "<td class='th w110'>销售服务费率</td><td class='w135'>---（每年）</td></tr></tbody></table></div>"
        "</body></html>");
}

std::string eastmoney_holdings_page(std::size_t rows, const std::string& as_of) {
    std::string page =
        "var apidata={ content:\"<div class='box'><div class='boxitem w790'><h4 class='t'>"
        "<label class='left'><a>华泰柏瑞沪深300ETF</a>&nbsp;&nbsp;2025年3季度股票投资明细</label>"
        "<label class='right lab2 xq505'>&nbsp;&nbsp;&nbsp;&nbsp;来源：天天基金&nbsp;&nbsp;&nbsp;&nbsp;"
        "截止至：<font class='px12'>" +
        as_of +
        "</font></label></h4><div class='space0'></div>"
        "<table class='w782 comm tzxq'><thead><tr><th class='first'>序号</th><th>股票代码</th>"
        "<th>股票名称</th><th>最新价</th><th>涨跌幅</th><th class='xglj'>相关资讯</th><th>占净值比例</th>"
        "<th class='cgs'>持股数（万股）</th><th class='last ccs'>持仓市值（万元）</th></tr></thead><tbody>";
    // Counting from 1 makes the ranks start at 1 and the codes at 600001.
    for (std::size_t i = 1; i <= rows; ++i) {
        const std::string n = std::to_string(i);
        const std::string code = std::to_string(600000 + i);
        // Integer division makes the weights fall in pairs: row 1 gets 10.5%, rows 2 and 3 get
        // 9.5%, and row 12 gets 4.5%. They stay positive up to row 21. The two price cells hold
        // empty spans, so later columns keep their positions.
        page += "<tr><td>" + n + "</td><td><a href='//quote.eastmoney.com/unify/r/1." + code + "'>" + code +
                "</a></td><td class='tol'><a>股票" + n +
                "</a></td><td class='tor'><span></span></td>"
                "<td class='tor'><span></span></td><td class='xglj'><a>变动详情</a></td><td class='tor'>" +
                std::to_string(10 - static_cast<int>(i) / 2) + ".5" +
                "%</td><td class='tor'>12.34</td>"
                "<td class='tor'>18,765.43</td></tr>";
    }
    // More keys follow the content string, so a reader must stop at its closing quote and not at
    // the end of the text.
    page += "</tbody></table></div></div>\",arryear:[2025,2024],curyear:2025};";
    return page;
}

std::string ssga_fund_page(bool entity_quotes) {
    // The dates come in two forms, "Dec 12 2025" and "Dec 11, 2025", and one amount has thousands
    // separators, so a reader must handle each.
    std::string data =
        R"({"fund":{"ticker":"SPY","nav":{"label":"NAV","asOfDateSimple":"Dec 12 2025","originalValue":"681.92",)"
        R"("value":"$681.92"},"aum":{"label":"Assets Under Management","asOfDateSimple":"Dec 11, 2025",)"
        R"("originalValue":"700,123,456,789.12","value":"$700,123.46 M"},"gross-expense-ratio":{"label":)"
        R"("Gross Expense Ratio","originalValue":"0.0945","value":"0.0945%"}}})";
    if (entity_quotes) {
        std::string escaped;
        // Replacing the quotes alone is enough, because the data holds no ampersand that decoding
        // could mistake for an entity.
        for (char c : data) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
        data = escaped;
    }
    return "<!DOCTYPE html><html><head><title>SPY</title></head><body><div id=\"fund-data\" data-fund=\"" + data +
           "\"></div><p>S&amp;P 500</p></body></html>";
}

// The values must follow the member order of EtfFakeReplies: nav, quote, scale, fees, holdings.
// All have the same type, so a swapped pair would still compile and serve the wrong page.
EtfFakeReplies healthy_a_share_replies(const std::string& symbol) {
    return {test::Reply::json(eastmoney_nav_json()), test::Reply::json(eastmoney_quote_json(symbol)),
            test::Reply::text(eastmoney_scale_page(), "text/html; charset=utf-8"),
            test::Reply::text(eastmoney_fee_page(), "text/html; charset=utf-8"),
            test::Reply::text(eastmoney_holdings_page(), "text/html; charset=utf-8")};
}

void route_a_share(test::FakeHttpServer& server, const std::string& symbol, EtfFakeReplies replies) {
    server.route(ETF_NAV_PATH, replies.nav);
    server.route(ETF_QUOTE_PATH, replies.quote);
    server.route(etf_fee_path(symbol), replies.fees);
    // The server copies a handler for each request; shared pointers keep those copies small and
    // keep the replies alive after this function returns.
    auto scale = std::make_shared<test::Reply>(replies.scale);
    auto holdings = std::make_shared<test::Reply>(replies.holdings);
    server.route(ETF_ARCHIVE_PATH, [scale, holdings](const test::FakeRequest& r) {
        if (r.query.find("type=jjcc") != std::string::npos) return *holdings;
        if (r.query.find("type=gmbd") != std::string::npos) return *scale;
        // An unexpected type gets a 404, so a wrong query shows up as a failure and not as another
        // source's page.
        return test::Reply::text("unknown type", "text/plain", 404);
    });
}

void route_spy(test::FakeHttpServer& server, test::Reply page, test::Reply workbook) {
    server.route(SPY_PAGE_PATH, std::move(page));
    server.route(SPY_XLSX_PATH, std::move(workbook));
}

void point_etf_endpoints_at(const std::string& base_url) {
    for (const char* name : ETF_ENDPOINT_NAMES)
        ::setenv((std::string("TIDEWELL_ENDPOINT_") + name).c_str(), base_url.c_str(), 1);
}

// Each assignment ends with a space, the last one too, so a command can be appended directly. The
// URL is not quoted for the shell.
std::string etf_endpoint_env(const std::string& base_url) {
    std::string env;
    for (const char* name : ETF_ENDPOINT_NAMES) env += std::string("TIDEWELL_ENDPOINT_") + name + "=" + base_url + " ";
    return env;
}

}  // namespace tw::fakes
