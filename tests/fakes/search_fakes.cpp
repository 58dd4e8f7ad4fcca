/*
 * Builds the JSON bodies of stock suggestion, announcement, dragon-tiger and fund-flow replies.
 * One function makes an item or line from the few values a test cares about and fills the rest
 * with constants; a second wraps a list of them in the source's envelope and dumps it to text.
 * Nothing is shared between calls, so an item can be altered before it is wrapped. endpoint_env()
 * then points a program at the server that serves such a body.
 */
#include "fakes/search_fakes.hpp"

#include "util/json_dump.hpp"

namespace tw::test {

Json suggest_item(const SuggestFixture& f) {
    Json j = Json::object();
    j["Code"] = f.code;
    j["Name"] = f.name;
    j["PinYin"] = f.pinyin;
    j["ID"] = f.code + "1";
    // An absent value is sent as null here, whereas an empty type_us below leaves its key out
    // altogether.
    j["JYS"] = f.jys.empty() ? Json(nullptr) : Json(f.jys);
    j["Classify"] = f.classify;
    j["MarketType"] = "1";
    j["SecurityTypeName"] = f.security_type_name;
    j["SecurityType"] = f.security_type;
    // The market number is the part before the dot: "116.00700" gives "116". Without a dot the
    // whole id is used.
    j["MktNum"] = f.quote_id.substr(0, f.quote_id.find('.'));
    if (!f.type_us.empty()) j["TypeUS"] = f.type_us;
    j["QuoteID"] = f.quote_id;
    j["UnifiedCode"] = f.code;
    j["InnerCode"] = "12345";
    // A nested object with a numeric "Code" of its own, which a reader must not take for the
    // item's code.
    j["Flags"] = Json::object({{"nested", Json::array({1, 2, {{"Code", 5}}})}});
    return j;
}

// TotalCount follows the list, but the page fields are constants and do not limit it. An empty
// list gives an empty Data array, not null.
std::string suggest_body(const std::vector<Json>& items) {
    Json table = Json::object();
    table["Data"] = items;
    table["Status"] = 0;
    table["Message"] = "成功";
    table["TotalPage"] = 1;
    table["TotalCount"] = items.size();
    table["PageIndex"] = 1;
    table["PageSize"] = 10;
    table["Keyword"] = "q";
    table["RelatedWord"] = "";
    table["SourceName"] = "QuotationCodeTable";
    table["SourceId"] = 14;
    table["ScrollId"] = "";
    return util::dump_json(Json::object({{"QuotationCodeTable", table}}));
}

// One item of each kind side by side. The Beijing stock has market 0 like the Shenzhen one, so
// only its code and security type set it apart, and SPY is classified as UsStock just like AAPL.
std::string suggest_body_mixed() {
    std::vector<Json> items;
    items.push_back(suggest_item({"600519", "贵州茅台", "AStock", "1.600519", "GZMT", "沪A", "1"}));
    items.push_back(suggest_item({"000001", "平安银行", "AStock", "0.000001", "PAYH", "深A", "2"}));
    items.push_back(suggest_item({"830799", "艾融软件", "AStock", "0.830799", "ARRJ", "北证A", "81"}));
    items.push_back(suggest_item({"510300", "沪深300ETF", "Fund", "1.510300", "HS300ETF", "基金", "8"}));
    items.push_back(suggest_item({"00700", "腾讯控股", "HK", "116.00700", "TXKG", "港股", "5", "3"}));
    items.push_back(suggest_item({"AAPL", "苹果", "UsStock", "105.AAPL", "PG", "美股", "7", "1", "NASDAQ"}));
    items.push_back(
        suggest_item({"SPY", "SPDR标普500ETF", "UsStock", "107.SPY", "SPY", "美股", "7", "5", "NYSE ARCA"}));
    return suggest_body(items);
}

// The reply without a hit: Data is null and not an empty array, so a reader must accept both.
std::string suggest_body_empty() {
    return R"({"QuotationCodeTable":{"Data":null,"Status":0,"Message":"成功","TotalPage":0,"TotalCount":0}})";
}

Json announcement(std::string art_code, std::string title, std::string notice_date, std::string column) {
    Json j = Json::object();
    j["art_code"] = std::move(art_code);
    j["codes"] = Json::array({Json::object({{"ann_type", "A"},
                                            {"inner_code", "1"},
                                            {"market_code", "1"},
                                            {"short_name", "贵州茅台"},
                                            {"stock_code", "600519"}})});
    // An empty column name gives an empty array, not an entry with an empty name.
    j["columns"] = column.empty() ? Json::array()
                                  : Json::array({Json::object({{"column_code", "001001"}, {"column_name", column}})});
    // notice_date is read here and on the next line before it is moved from further down; the
    // order must stay.
    j["display_time"] = notice_date + ":000";
    j["eiTime"] = notice_date;
    j["language"] = "0";
    j["notice_date"] = std::move(notice_date);
    j["product_code"] = "";
    j["sort_date"] = "";
    j["source_type"] = "";
    j["title"] = title;
    j["title_ch"] = std::move(title);
    j["title_en"] = "";
    return j;
}

// total_hits equals the list's length, even above the page_size of 50.
std::string announcement_body(const std::vector<Json>& list) {
    Json data = Json::object();
    data["list"] = list;
    data["page_index"] = 1;
    data["page_size"] = 50;
    data["total_hits"] = list.size();
    return util::dump_json(Json::object({{"data", data}, {"error", ""}, {"success", 1}}));
}

Json dragon_tiger_row(std::string trade_date, std::string reason, double close, std::string name) {
    Json j = Json::object();
    j["SECURITY_CODE"] = "600519";
    j["SECUCODE"] = "600519.SH";
    j["SECURITY_NAME_ABBR"] = std::move(name);
    j["TRADE_DATE"] = std::move(trade_date);
    // Fixed text; the caller's reason goes under EXPLANATION, a different key.
    j["EXPLAIN"] = "机构买入净额1.2亿";
    j["CLOSE_PRICE"] = close;
    j["CHANGE_RATE"] = 10.0;
    // The amounts agree: buy 223456789.5 less sell 100000000 is this net, and their sum is the
    // deal amount 323456789.5.
    j["BILLBOARD_NET_AMT"] = 123456789.5;
    j["BILLBOARD_BUY_AMT"] = 223456789.5;
    j["BILLBOARD_SELL_AMT"] = 100000000;
    j["BILLBOARD_DEAL_AMT"] = 323456789.5;
    j["ACCUM_AMOUNT"] = 1e10;
    j["DEAL_NET_RATIO"] = 1.23;
    j["DEAL_AMOUNT_RATIO"] = 3.21;
    // A number sent as text, unlike its neighbours, so a reader has to parse both forms.
    j["TURNOVERRATE"] = "0.52";
    j["FREE_MARKET_CAP"] = 2e12;
    j["EXPLANATION"] = std::move(reason);
    j["D1_CLOSE_ADJCHRATE"] = nullptr;
    j["TRADE_MARKET_CODE"] = "069001001001";
    j["TRADE_MARKET"] = "上交所主板";
    return j;
}

std::string datacenter_body(const std::vector<Json>& data) {
    Json result = Json::object({{"pages", 1}, {"data", data}, {"count", data.size()}});
    return util::dump_json(
        Json::object({{"version", "a1b2"}, {"result", result}, {"success", true}, {"message", "ok"}, {"code", 0}}));
}

// Gives 13 comma-separated fields. The super-large flow is main less the fixed large flow of 4000,
// so the two add up to main: 5000 gives 1000.
std::string fund_flow_line(std::string date, double main_net, double close) {
    auto num = [](double v) { return util::dump_json(Json(v)); };
    // date, main, small, medium, large, super-large, main ratio, small..super ratios, close, change
    return date + "," + num(main_net) + ",-2000.0,-3000.0,4000.0," + num(main_net - 4000.0) + ",1.25,-0.5,-0.6,0.8," +
           "0.45," + num(close) + ",-1.02";
}

std::string fund_flow_body(std::string name, const std::vector<std::string>& lines) {
    Json data = Json::object({{"code", "600519"}, {"market", 1}, {"name", std::move(name)}, {"klines", lines}});
    return util::dump_json(
        Json::object({{"rc", 0}, {"rt", 21}, {"svr", 181216}, {"lt", 1}, {"full", 0}, {"dlmkts", ""}, {"data", data}}));
}

// Gives one assignment with the server's bare base URL; the name is the variable's ending, in
// capitals as the program expects it.
std::string endpoint_env(std::string_view name, const FakeHttpServer& server) {
    return "TIDEWELL_ENDPOINT_" + std::string(name) + "=" + server.base_url();
}

}  // namespace tw::test
