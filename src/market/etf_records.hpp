/*
 * Plain value types without logic: the fund record holds one optional fee block and a list of
 * holdings by value, so copying it copies the whole tree. An empty optional means the figure is
 * absent and stays distinct from a stored zero. Each struct is followed by a Boost.Describe list,
 * and code that walks such a list cannot see a member left out of it, so a new member must be
 * added in both places.
 */
#pragma once
// The ETF fundamentals result held by the ETF cache: the answer record, its fee block and one top holding, each with
// its field list for util::record_json. The operations that build and complete a record live in
// market/etf/etf_result.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "market/identity.hpp"
#include "market/records.hpp"
#include "util/record_json.hpp"

namespace tw::market {

struct EtfFees {
    std::optional<double> expense_ratio_percent;
    std::optional<double> management_fee_percent;
    std::optional<double> custodian_fee_percent;
    std::optional<double> service_fee_percent;

    bool operator==(const EtfFees&) const = default;
};
BOOST_DESCRIBE_STRUCT(EtfFees, (),
                      (expense_ratio_percent, management_fee_percent, custodian_fee_percent, service_fee_percent))

struct EtfHolding {
    // Starts at 1, not 0; code that fills a list has to set it, or each holding would carry rank
    // 1.
    std::uint64_t rank = 1;
    std::string name;
    std::optional<std::string> symbol;
    std::optional<std::string> identifier;
    std::optional<double> weight_percent;
    std::optional<double> shares;
    std::optional<double> market_value;
    std::optional<std::string> currency;

    bool operator==(const EtfHolding&) const = default;
};
BOOST_DESCRIBE_STRUCT(EtfHolding, (), (rank, name, symbol, identifier, weight_percent, shares, market_value, currency))

struct EtfFundamentals {
    std::string kind = "etfFundamentals";
    AssetKey asset;
    std::string name;
    std::optional<std::string> data_date;
    std::optional<double> market_price;
    // Price, NAV, IOPV and AUM each have their own as-of text, so one record can hold figures of
    // different days.
    std::optional<std::string> price_as_of;
    std::optional<double> nav_per_share;
    std::optional<std::string> nav_as_of;
    std::optional<double> iopv;
    std::optional<std::string> iopv_as_of;
    std::optional<double> premium_discount_percent;
    std::optional<double> aum;
    std::optional<std::string> aum_currency;
    std::optional<std::string> aum_as_of;
    // An absent block and a present block with four empty members are different states and compare
    // unequal.
    std::optional<EtfFees> fees;
    std::vector<EtfHolding> holdings;
    std::optional<std::string> holdings_as_of;
    std::vector<DatedDataSource> sources;
    std::vector<std::string> missing_sections;
    std::vector<std::string> limitations;
    std::vector<std::string> warnings;
    bool degraded = false;
    bool is_stale = false;

    // Compares the flags and warnings as well as the figures; a NaN in a number makes a record
    // unequal even to its own copy.
    bool operator==(const EtfFundamentals&) const = default;
};
BOOST_DESCRIBE_STRUCT(EtfFundamentals, (),
                      (kind, asset, name, data_date, market_price, price_as_of, nav_per_share, nav_as_of, iopv,
                       iopv_as_of, premium_discount_percent, aum, aum_currency, aum_as_of, fees, holdings,
                       holdings_as_of, sources, missing_sections, limitations, warnings, degraded, is_stale))

}  // namespace tw::market
