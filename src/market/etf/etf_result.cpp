/*
 * Creates the blank record, completes a filled one and marks an old one as stale. Assemblers take
 * the blank record, fill it and pass it to the finalizer, whereas the unsupported answer is
 * written out whole and skips that step. The section names used in both places must stay the same.
 */
#include "market/etf/etf_result.hpp"

#include <algorithm>
#include <array>

namespace tw::market {

EtfFundamentals empty_etf_fundamentals(AssetKey asset) {
    EtfFundamentals record;
    // The symbol stands in as the name until a source supplies one. It is copied before the asset
    // is moved away on the next statement.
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
    // std::unique drops adjacent repeats only, so the sort has to come first.
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());

    record.data_date.reset();
    for (const auto* date :
         {&record.price_as_of, &record.nav_as_of, &record.iopv_as_of, &record.aum_as_of, &record.holdings_as_of}) {
        // Ten-byte values are taken as YYYY-MM-DD, where string order equals date order, so >
        // finds the latest. Longer values such as timestamps are skipped, as they would not
        // compare evenly.
        if (!*date || (*date)->size() != 10) continue;
        if (!record.data_date || **date > *record.data_date) record.data_date = **date;
    }
    // Sections that were already listed when the record came in count as well.
    record.degraded = !missing.empty();
    return record;
}

EtfFundamentals mark_etf_fundamentals_stale(EtfFundamentals record) {
    record.degraded = true;
    record.is_stale = true;
    record.warnings.insert(record.warnings.begin(), std::string(ETF_STALE_NOTE));
    return record;
}

}  // namespace tw::market
