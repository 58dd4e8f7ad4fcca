#pragma once
// The ETF fundamentals result held by the ETF cache. Only the members the market core knows of are here; the ETF
// code completes the records and adds the JSON writer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "market/identity.hpp"
#include "market/records.hpp"

namespace tw::market {

struct EtfFees {
    std::optional<double> expense_ratio_percent;
    std::optional<double> management_fee_percent;
    std::optional<double> custodian_fee_percent;
    std::optional<double> service_fee_percent;
};

struct EtfHolding {
    std::int64_t rank = 1;
    std::string name;
    std::string symbol;
    std::optional<std::string> identifier;
    std::optional<double> weight_percent;
    std::optional<double> shares;
    std::optional<double> market_value;
    std::optional<std::string> currency;
};

struct EtfFundamentals {
    std::string kind = "etfFundamentals";
    AssetKey asset;
    std::optional<std::string> name;
    std::optional<std::string> data_date;
    std::optional<double> market_price;
    std::optional<std::string> price_as_of;
    std::optional<double> nav_per_share;
    std::optional<std::string> nav_as_of;
    std::optional<double> iopv;
    std::optional<std::string> iopv_as_of;
    std::optional<double> premium_discount_percent;
    std::optional<double> aum;
    std::optional<std::string> aum_currency;
    std::optional<std::string> aum_as_of;
    std::optional<EtfFees> fees;
    std::vector<EtfHolding> holdings;
    std::optional<std::string> holdings_as_of;
    std::vector<DatedDataSource> sources;
    std::vector<std::string> missing_sections;
    std::vector<std::string> limitations;
    std::vector<std::string> warnings;
    bool degraded = false;
    bool is_stale = false;
};

}  // namespace tw::market
