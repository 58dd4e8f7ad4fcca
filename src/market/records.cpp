#include "market/records.hpp"

#include <cmath>

namespace tw::market {

std::string_view MarketError::code() const {
    switch (kind_) {
        case Kind::SourceTimeout: return "SOURCE_TIMEOUT";
        case Kind::SourceEmpty: return "SOURCE_EMPTY";
        case Kind::SourceRateLimited: return "SOURCE_RATE_LIMITED";
        case Kind::SourceSchemaChanged: return "SOURCE_SCHEMA_CHANGED";
        case Kind::SourceUnavailable: return "SOURCE_UNAVAILABLE";
        case Kind::NetworkError: return "NETWORK_ERROR";
    }
    return "SOURCE_UNAVAILABLE";
}

std::string MarketError::display() const {
    switch (kind_) {
        case Kind::SourceTimeout: return "source timeout: " + message_;
        case Kind::SourceEmpty: return "source empty";
        case Kind::SourceRateLimited: return "rate limited";
        case Kind::SourceSchemaChanged: return "schema changed: " + message_;
        case Kind::SourceUnavailable: return "source unavailable: " + message_;
        case Kind::NetworkError: return "network error: " + message_;
    }
    return message_;
}

Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json number_or_null(const std::optional<double>& value) { return value ? number_or_null(*value) : Json(nullptr); }

Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

void to_json(Json& j, const Quote& q) {
    j = Json::object();
    j["market"] = q.market;
    j["code"] = q.code;
    j["name"] = q.name;
    j["price"] = number_or_null(q.price);
    j["changePercent"] = number_or_null(q.change_percent);
    j["changeAmount"] = number_or_null(q.change_amount);
    j["prevClose"] = number_or_null(q.prev_close);
    j["open"] = number_or_null(q.open);
    j["high"] = number_or_null(q.high);
    j["low"] = number_or_null(q.low);
    j["volume"] = number_or_null(q.volume);
    j["amount"] = number_or_null(q.amount);
    j["turnoverRate"] = number_or_null(q.turnover_rate);
    j["quoteTime"] = text_or_null(q.quote_time);
    j["source"] = q.source;
}

void to_json(Json& j, const KlineBar& bar) {
    j = Json::object();
    j["ts"] = bar.ts;
    j["open"] = number_or_null(bar.open);
    j["high"] = number_or_null(bar.high);
    j["low"] = number_or_null(bar.low);
    j["close"] = number_or_null(bar.close);
    j["volume"] = number_or_null(bar.volume);
    j["amount"] = number_or_null(bar.amount);
}

void to_json(Json& j, const DataSource& source) {
    j = Json::object();
    j["name"] = source.name;
    j["url"] = source.url;
}

void to_json(Json& j, const DatedDataSource& source) {
    j = Json::object();
    j["name"] = source.name;
    j["url"] = source.url;
    j["dataDate"] = text_or_null(source.data_date);
}

void to_json(Json& j, const MarketError& error) {
    j = Json::object();
    j["code"] = std::string(error.code());
    if (error.has_message()) {
        j["message"] = error.message();
    }
}

}  // namespace tw::market
