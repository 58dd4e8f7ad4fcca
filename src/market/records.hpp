#pragma once
// The plain value records that cross the command boundary and the structured market error. Each record's JSON form
// is its field list (BOOST_DESCRIBE_STRUCT) read by util::record_json: keys in member order, camelCase.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/record_json.hpp"

namespace tw::market {

// Source ids written into Quote::source.
inline constexpr std::string_view EASTMONEY_SOURCE_ID = "eastmoney-kiln";
inline constexpr std::string_view TENCENT_SOURCE_ID = "tencent-kiln";
inline constexpr std::string_view SINA_SOURCE_ID = "sina-kiln";
inline constexpr std::string_view YAHOO_SOURCE_ID = "yahoo-kiln";
inline constexpr std::string_view TDX_SOURCE_ID = "tdx-kiln";

struct Quote {
    std::string market;
    std::string code;
    std::string name;
    double price = 0;
    double change_percent = 0;
    double change_amount = 0;
    double prev_close = 0;
    double open = 0;
    double high = 0;
    double low = 0;
    double volume = 0;
    double amount = 0;
    std::optional<double> turnover_rate;
    std::optional<std::string> quote_time;
    std::string source;

    bool operator==(const Quote&) const = default;
};
BOOST_DESCRIBE_STRUCT(Quote, (),
                      (market, code, name, price, change_percent, change_amount, prev_close, open, high, low, volume,
                       amount, turnover_rate, quote_time, source))

struct KlineBar {
    std::int64_t ts = 0;  // epoch milliseconds
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    double volume = 0;
    double amount = 0;

    bool operator==(const KlineBar&) const = default;
};
BOOST_DESCRIBE_STRUCT(KlineBar, (), (ts, open, high, low, close, volume, amount))

struct DataSource {
    std::string name;
    std::string url;

    bool operator==(const DataSource&) const = default;
};
BOOST_DESCRIBE_STRUCT(DataSource, (), (name, url))

struct DatedDataSource {
    std::string name;
    std::string url;
    std::optional<std::string> data_date;  // YYYY-MM-DD

    bool operator==(const DatedDataSource&) const = default;
};
BOOST_DESCRIBE_STRUCT(DatedDataSource, (), (name, url, data_date))

// The structured failure of the search, financial-report and ETF commands.
class MarketError {
public:
    enum class Kind {
        SourceTimeout,
        SourceEmpty,
        SourceRateLimited,
        SourceSchemaChanged,
        SourceUnavailable,
        NetworkError,
    };

    static MarketError source_timeout(std::string message) { return {Kind::SourceTimeout, std::move(message)}; }
    static MarketError source_empty() { return {Kind::SourceEmpty, {}}; }
    static MarketError source_rate_limited() { return {Kind::SourceRateLimited, {}}; }
    static MarketError source_schema_changed(std::string message) {
        return {Kind::SourceSchemaChanged, std::move(message)};
    }
    static MarketError source_unavailable(std::string message) { return {Kind::SourceUnavailable, std::move(message)}; }
    static MarketError network_error(std::string message) { return {Kind::NetworkError, std::move(message)}; }

    Kind kind() const { return kind_; }
    // The upper snake-case code, e.g. "SOURCE_TIMEOUT".
    std::string_view code() const;
    bool has_message() const { return kind_ != Kind::SourceEmpty && kind_ != Kind::SourceRateLimited; }
    // The message text; empty for the two variants that carry none.
    const std::string& message() const { return message_; }
    // The text used in diagnostics, e.g. "source timeout: deadline".
    std::string display() const;

    bool operator==(const MarketError&) const = default;

private:
    MarketError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

// The writer of every described record of this namespace (found by nlohmann's ADL lookup, so `Json j = quote;` and
// vectors of records work too). Non-finite numbers and absent optionals are written as null.
using util::to_json;
// {"code"} and, for every kind but SOURCE_EMPTY and SOURCE_RATE_LIMITED, "message".
void to_json(Json& j, const MarketError& error);

// A finite number as a JSON number, anything else as null.
Json number_or_null(double value);
Json number_or_null(const std::optional<double>& value);

}  // namespace tw::market
