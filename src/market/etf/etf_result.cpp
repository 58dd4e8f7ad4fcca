#include "market/etf/etf_result.hpp"

#include <algorithm>
#include <array>

namespace tw::market {

EtfFundamentals empty_etf_fundamentals(AssetKey asset) {
    EtfFundamentals record;
    record.name = asset.symbol;
    record.asset = std::move(asset);
    record.limitations = {std::string(ETF_LIMITATION_INAV), std::string(ETF_LIMITATION_HK)};
    return record;
}

EtfFundamentals unsupported_etf_fundamentals(AssetKey asset, std::string warning) {
    EtfFundamentals record = empty_etf_fundamentals(std::move(asset));
    record.warnings = {std::move(warning)};
    record.missing_sections = {"nav", "iopv", "premiumDiscount", "aum", "fees", "holdings"};
    record.degraded = true;
    return record;
}

EtfFundamentals finalize_etf_fundamentals(EtfFundamentals record) {
    auto& missing = record.missing_sections;
    if (!record.nav_per_share) missing.emplace_back("nav");
    if (!record.iopv) missing.emplace_back("iopv");
    if (!record.premium_discount_percent) missing.emplace_back("premiumDiscount");
    if (!record.aum) missing.emplace_back("aum");
    if (!record.fees) missing.emplace_back("fees");
    if (record.holdings.empty()) missing.emplace_back("holdings");
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());

    record.data_date.reset();
    for (const auto* date : {&record.price_as_of, &record.nav_as_of, &record.iopv_as_of, &record.aum_as_of,
                             &record.holdings_as_of}) {
        if (!*date || (*date)->size() != 10) continue;
        if (!record.data_date || **date > *record.data_date) record.data_date = **date;
    }
    record.degraded = !missing.empty();
    return record;
}

EtfFundamentals mark_etf_fundamentals_stale(EtfFundamentals record) {
    record.degraded = true;
    record.is_stale = true;
    record.warnings.insert(record.warnings.begin(), std::string(ETF_STALE_NOTE));
    return record;
}

void to_json(Json& j, const EtfFees& fees) {
    j = Json::object();
    j["expenseRatioPercent"] = number_or_null(fees.expense_ratio_percent);
    j["managementFeePercent"] = number_or_null(fees.management_fee_percent);
    j["custodianFeePercent"] = number_or_null(fees.custodian_fee_percent);
    j["serviceFeePercent"] = number_or_null(fees.service_fee_percent);
}

void to_json(Json& j, const EtfHolding& h) {
    j = Json::object();
    j["rank"] = h.rank;
    j["name"] = h.name;
    j["symbol"] = text_or_null(h.symbol);
    j["identifier"] = text_or_null(h.identifier);
    j["weightPercent"] = number_or_null(h.weight_percent);
    j["shares"] = number_or_null(h.shares);
    j["marketValue"] = number_or_null(h.market_value);
    j["currency"] = text_or_null(h.currency);
}

void to_json(Json& j, const EtfFundamentals& r) {
    j = Json::object();
    j["kind"] = r.kind;
    j["asset"] = r.asset;
    j["name"] = r.name;
    j["dataDate"] = text_or_null(r.data_date);
    j["marketPrice"] = number_or_null(r.market_price);
    j["priceAsOf"] = text_or_null(r.price_as_of);
    j["navPerShare"] = number_or_null(r.nav_per_share);
    j["navAsOf"] = text_or_null(r.nav_as_of);
    j["iopv"] = number_or_null(r.iopv);
    j["iopvAsOf"] = text_or_null(r.iopv_as_of);
    j["premiumDiscountPercent"] = number_or_null(r.premium_discount_percent);
    j["aum"] = number_or_null(r.aum);
    j["aumCurrency"] = text_or_null(r.aum_currency);
    j["aumAsOf"] = text_or_null(r.aum_as_of);
    j["fees"] = r.fees ? Json(*r.fees) : Json(nullptr);
    j["holdings"] = Json::array();
    for (const EtfHolding& h : r.holdings) j["holdings"].push_back(h);
    j["holdingsAsOf"] = text_or_null(r.holdings_as_of);
    j["sources"] = Json::array();
    for (const DatedDataSource& s : r.sources) j["sources"].push_back(s);
    j["missingSections"] = r.missing_sections;
    j["limitations"] = r.limitations;
    j["warnings"] = r.warnings;
    j["degraded"] = r.degraded;
    j["isStale"] = r.is_stale;
}

}  // namespace tw::market
