/*
 * Fetches a stock's 龙虎榜 records from the data centre and makes a dataset of them.
 * fetch_dragon_tiger resolves code and market, builds the URL, awaits the reply and passes its
 * rows one by one to parse_dragon_tiger_row, which also gathers the security's name across them.
 * The first step that fails ends the fetch with its error text.
 */
#include "market/boards/dragon_tiger.hpp"

#include <utility>
#include <vector>

#include "market/request_url.hpp"
#include "net/senders.hpp"

namespace tw::market {

// `name` is shared by all rows of one reply and is handled before the date check, so a row dropped
// for lack of a date can still supply it. The date is the one field whose absence drops a row.
std::optional<DragonTigerRow> parse_dragon_tiger_row(std::string& name, const Json& row) {
    collect_security_name(name, row);
    auto date = row_date(row, "TRADE_DATE");
    if (!date) return std::nullopt;
    DragonTigerRow r;
    r.trade_date = std::move(*date);
    r.reason = row_text(row, "EXPLANATION");
    r.explanation = row_text(row, "EXPLAIN");
    r.close = row_number(row, "CLOSE_PRICE");
    r.change_percent = row_number(row, "CHANGE_RATE");
    r.turnover_rate_percent = row_number(row, "TURNOVERRATE");
    r.buy_amount = row_number(row, "BILLBOARD_BUY_AMT");
    r.sell_amount = row_number(row, "BILLBOARD_SELL_AMT");
    r.net_amount = row_number(row, "BILLBOARD_NET_AMT");
    r.market_name = row_text(row, "TRADE_MARKET");
    return r;
}

// Asks for one page of at most ten rows, ordered by TRADE_DATE. For code 600000 the filter reads
// (SECURITY_CODE="600000").
std::expected<std::string, std::string> dragon_tiger_url(std::string_view datacenter_base, std::string_view code) {
    return build_request_url(datacenter_base, "/api/data/v1/get",
                             {{"sortColumns", "TRADE_DATE"},
                              {"sortTypes", "-1"},
                              {"pageSize", "10"},
                              {"pageNumber", "1"},
                              {"reportName", "RPT_DAILYBILLBOARD_DETAILSNEW"},
                              {"columns", "ALL"},
                              {"filter", "(SECURITY_CODE=\"" + std::string(code) + "\")"},
                              {"source", "WEB"},
                              {"client", "WEB"}});
}

boost::asio::awaitable<std::expected<MarketDataset<DragonTigerRow>, std::string>> fetch_dragon_tiger(
    net::HttpClient client, std::string code, std::string market, const net::Endpoints& endpoints) {
    auto target = resolve_code_market(code, market);
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto url = dragon_tiger_url(endpoints.eastmoney_datacenter, target->code);
    if (!url) co_return std::unexpected("东财龙虎榜 URL 无效: " + url.error());
    // The URL is not moved here, because the dataset reports it at the end.
    auto reply = co_await net::with_datacenter_timeout(std::move(client), *url, "龙虎榜", endpoints);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // A plain pointer obtained from the reply, so `reply` must stay alive until the loop is done.
    const Json* data = datacenter_rows(*reply);
    if (data == nullptr) co_return std::unexpected(std::string("东财龙虎榜响应缺少数据"));
    std::string name;
    std::vector<DragonTigerRow> rows;
    for (const Json& element : *data) {
        if (auto row = parse_dragon_tiger_row(name, element)) rows.push_back(std::move(*row));
    }
    // Reached for an empty list and also when no row had a date. It also guards rows.front()
    // below.
    if (rows.empty()) co_return std::unexpected(std::string("该股票暂无龙虎榜记录"));
    // Copied before `rows` is moved into the dataset. It is the date of the first row kept, so it
    // depends on the sort order asked for in dragon_tiger_url.
    std::string data_date = rows.front().trade_date;
    co_return make_dataset("dragon_tiger", *target, std::move(name), std::move(data_date), std::move(*url),
                           std::move(rows));
}

}  // namespace tw::market
