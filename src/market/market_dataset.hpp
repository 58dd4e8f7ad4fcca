#pragma once
// The envelope of the single-source row commands (dragon-tiger list, daily fund flow, main financial rows): one
// Eastmoney request for one A share, its rows in reply order, and the reading rules the row parsers share.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "market/identity.hpp"
#include "market/records.hpp"
#include "util/json.hpp"

namespace tw::market {

// The `name` of every dataset's source.
inline constexpr std::string_view kEastmoneySourceName = "东方财富";

template <class Row>
struct MarketDataset {
    std::string kind;       // "dragon_tiger", "fund_flow" or "financials"
    std::string code;       // the trimmed six-digit code
    std::string market;     // "sh", "sz" or "bj"
    std::string name;       // the security's short name; empty when the reply gives none
    std::string data_date;  // YYYY-MM-DD of the newest row, chosen by each command
    DataSource source;      // "东方财富" and the full request URL
    std::vector<Row> records;

    bool operator==(const MarketDataset&) const = default;

    // Written {kind, code, market, name, dataDate, source, records}; each row through its own `to_json`.
    BOOST_DESCRIBE_CLASS(MarketDataset, (), (kind, code, market, name, data_date, source, records), (), ())
};

// The envelope of a resolved A share: its code and market text, source "东方财富" with the request URL.
template <class Row>
MarketDataset<Row> make_dataset(std::string kind, const ResolvedAsset& target, std::string name, std::string data_date,
                                std::string url, std::vector<Row> records) {
    return MarketDataset<Row>{
        std::move(kind),   target.code,          std::string(market_text(target.market)),
        std::move(name),   std::move(data_date), DataSource{std::string(kEastmoneySourceName), std::move(url)},
        std::move(records)};
}

// Reading rules of a reply row (a JSON object; any other value has no members). A missing member reads as absent.
// Text: `json_text` (a string trimmed, possibly empty; a number in decimal; anything else absent).
std::optional<std::string> row_text(const Json& row, std::string_view key);
// Date: `normalize_date` (the leading YYYY-MM-DD of a text).
std::optional<std::string> row_date(const Json& row, std::string_view key);
// Number: `json_f64` (a JSON number, or a trimmed decimal text; only finite values).
std::optional<double> row_number(const Json& row, std::string_view key);

// Sets an empty name to the row's SECURITY_NAME_ABBR text (the empty text when it gives none); a name already
// collected stays. Runs before a row's date test, so a row without a date can still supply the name.
void collect_security_name(std::string& name, const Json& row);

// The datacenter's reply for a query without rows: no `result` (absent or null) beside code 9201 or the message
// "返回数据为空".
inline constexpr int kDatacenterNoDataCode = 9201;
inline constexpr std::string_view kDatacenterNoDataMessage = "返回数据为空";
bool is_datacenter_no_data(const Json& reply);

// The `result.data` list of a datacenter reply, the empty list for its no-data reply, or nullptr when the reply is
// not an object, `result` is missing or not an object, or `data` is missing or not a list.
const Json* datacenter_rows(const Json& reply);

}  // namespace tw::market
