/*
 * Asks Eastmoney for a stock's daily fund-flow lines and turns them into a dataset. The stock code
 * is first resolved to a market target, then to the provider's security id, which goes into the
 * URL. The awaited reply must hold a klines array, whose lines are parsed one by one. A failure at
 * any of these steps ends the coroutine with an error text, while a bad line is merely skipped.
 */
#include "market/boards/fund_flow.hpp"

#include <utility>
#include <vector>

#include "market/date_helpers.hpp"
#include "market/quote_helpers.hpp"
#include "market/request_url.hpp"
#include "net/senders.hpp"

namespace tw::market {

std::optional<FundFlowRow> parse_fund_flow_line(const Json& line) {
    if (!line.is_string()) return std::nullopt;
    const auto fields = split_fields(line.get_ref<const std::string&>(), ',');
    // The request lists 13 columns, f51 to f63, and index 12 is the highest read below, so this
    // check keeps each access in range. A number that can't be read leaves just its own field
    // empty.
    if (fields.size() < 13) return std::nullopt;
    FundFlowRow r;
    r.trade_date = std::string(fields[0]);
    r.main_net_inflow = parse_numeric_text(fields[1]);
    r.small_net_inflow = parse_numeric_text(fields[2]);
    r.medium_net_inflow = parse_numeric_text(fields[3]);
    r.large_net_inflow = parse_numeric_text(fields[4]);
    r.super_large_net_inflow = parse_numeric_text(fields[5]);
    r.main_net_ratio_percent = parse_numeric_text(fields[6]);
    r.close = parse_numeric_text(fields[11]);
    r.change_percent = parse_numeric_text(fields[12]);
    return r;
}

std::expected<std::string, std::string> fund_flow_url(std::string_view push_his_base, std::string_view secid) {
    return build_request_url(push_his_base, "/api/qt/stock/fflow/daykline/get",
                             {{"lmt", "10"},
                              {"klt", "101"},
                              {"secid", std::string(secid)},
                              {"fields1", "f1,f2,f3,f7"},
                              {"fields2", "f51,f52,f53,f54,f55,f56,f57,f58,f59,f60,f61,f62,f63"}});
}

boost::asio::awaitable<std::expected<MarketDataset<FundFlowRow>, std::string>> fetch_fund_flow(
    net::HttpClient client, std::string code, std::string market, const net::Endpoints& endpoints) {
    auto target = resolve_code_market(code, market);
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto secid = provider_id(target->asset, Provider::Eastmoney, IdPurpose::Quote);
    if (!secid) co_return std::unexpected(std::move(secid.error()));
    auto url = fund_flow_url(endpoints.eastmoney_push_his, *secid);
    if (!url) co_return std::unexpected("东财资金流 URL 无效: " + url.error());
    auto reply = co_await net::with_datacenter_timeout(std::move(client), *url, "资金流", endpoints);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // data and klines point into reply, which must stay alive and unmoved until the loop is done.
    const Json* data = json_member(*reply, "data");
    if (data == nullptr) co_return std::unexpected(std::string("东财资金流响应缺少数据"));
    std::string name = row_text(*data, "name").value_or(std::string());
    const Json* klines = json_member(*data, "klines");
    if (klines == nullptr || !klines->is_array()) co_return std::unexpected(std::string("东财资金流响应缺少明细"));
    std::vector<FundFlowRow> rows;
    for (const Json& line : *klines) {
        if (auto row = parse_fund_flow_line(line)) rows.push_back(std::move(*row));
    }
    if (rows.empty()) co_return std::unexpected(std::string("东财未返回可用资金流数据"));
    // Takes the date of the last accepted line in reply order, without sorting. The empty check
    // above makes back() valid, and the copy must be made before rows is moved into the call
    // below.
    std::string data_date = rows.back().trade_date;
    co_return make_dataset("fund_flow", *target, std::move(name), std::move(data_date), std::move(*url),
                           std::move(rows));
}

}  // namespace tw::market
