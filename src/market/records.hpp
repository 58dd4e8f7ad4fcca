#pragma once
// The plain value records that cross the command boundary, the structured market error, and their JSON writers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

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

struct DataSource {
    std::string name;
    std::string url;

    bool operator==(const DataSource&) const = default;
};

struct DatedDataSource {
    std::string name;
    std::string url;
    std::optional<std::string> data_date;  // YYYY-MM-DD

    bool operator==(const DatedDataSource&) const = default;
};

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
    static MarketError source_unavailable(std::string message) {
        return {Kind::SourceUnavailable, std::move(message)};
    }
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

// JSON writers (found by nlohmann's ADL lookup, so `Json j = quote;` and vectors of records work too).
// Non-finite numbers and absent optionals are written as null.
void to_json(Json& j, const Quote& q);
void to_json(Json& j, const KlineBar& bar);
void to_json(Json& j, const DataSource& source);
void to_json(Json& j, const DatedDataSource& source);
void to_json(Json& j, const MarketError& error);

// A finite number as a JSON number, anything else as null.
Json number_or_null(double value);
Json number_or_null(const std::optional<double>& value);
Json text_or_null(const std::optional<std::string>& value);

}  // namespace tw::market
