#pragma once
// The part records the ETF sources deliver, each with the dated source it came from, and the outcomes of the two
// source joins in their fixed branch order.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "market/etf_records.hpp"
#include "market/records.hpp"

namespace tw::market::etf {

template <class T>
using PartResult = std::expected<T, MarketError>;

struct EtfNavPart {
    double nav_per_share = 0;
    std::string nav_as_of;
    DatedDataSource source;
};

struct EtfQuotePart {
    std::optional<double> market_price;
    std::optional<double> iopv;
    std::string name;
    std::optional<std::string> price_as_of;
    std::optional<std::string> iopv_as_of;
    DatedDataSource source;
};

struct EtfScalePart {
    double aum = 0;
    std::string aum_as_of;
    DatedDataSource source;
};

struct EtfFeePart {
    EtfFees fees;
    DatedDataSource source;
};

struct EtfHoldingsPart {
    std::vector<EtfHolding> holdings;
    std::string holdings_as_of;
    DatedDataSource source;
};

// Branches 0 to 4: NAV, quote, scale, fees, holdings.
struct EastmoneyEtfParts {
    PartResult<EtfNavPart> nav;
    PartResult<EtfQuotePart> quote;
    PartResult<EtfScalePart> scale;
    PartResult<EtfFeePart> fees;
    PartResult<EtfHoldingsPart> holdings;
};

struct SpyFundPart {
    std::string name;
    double nav_per_share = 0;
    std::string nav_as_of;
    double aum = 0;
    std::string aum_as_of;
    double expense_ratio_percent = 0;
    DatedDataSource source;
};

struct SpyHoldingsPart {
    std::vector<EtfHolding> holdings;
    std::string holdings_as_of;
    DatedDataSource source;
};

// The fund page's outcome first, then the workbook's.
struct SpyParts {
    PartResult<SpyFundPart> fund;
    PartResult<SpyHoldingsPart> holdings;
};

}  // namespace tw::market::etf
