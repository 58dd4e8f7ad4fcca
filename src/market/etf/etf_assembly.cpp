/*
 * Merges the outcomes of the separate source fetches into one fundamentals record. Both assemblers
 * start from a blank record and go through the parts in a fixed order: a part that arrived gives
 * its fields and its source, a part that failed leaves a warning and does not stop the rest. The
 * finalizer has to come last, because it derives the missing sections, the data date and the
 * degraded flag from the fields filled here.
 */
#include "market/etf/etf_assembly.hpp"

#include <cmath>
#include <string>

#include "market/etf/etf_result.hpp"

namespace tw::market::etf {

namespace {

std::string failed(std::string_view part, const MarketError& error) {
    return std::string(part) + "未取到: " + error.display();
}

}  // namespace

std::optional<double> premium_discount_percent(std::optional<double> market_price, std::optional<double> iopv) {
    // Written as !(x > 0) so that NaN is refused together with zero and negative values, which
    // keeps the division below defined.
    if (!market_price || !iopv || !(*market_price > 0) || !(*iopv > 0)) return std::nullopt;
    // The extra factor of 10000 keeps four decimals of the percentage. Price 1.003 over IOPV 0.999
    // scales to about 4004.004, rounds to 4004 and gives 0.4004.
    const double scaled = (*market_price / *iopv - 1) * 100 * 10000;
    return std::round(scaled) / 10000;
}

EtfFundamentals assemble_a_share_etf(AssetKey asset, EastmoneyEtfParts parts) {
    EtfFundamentals r = empty_etf_fundamentals(std::move(asset));
    if (auto& nav = parts.nav) {
        r.nav_per_share = nav->nav_per_share;
        r.nav_as_of = std::move(nav->nav_as_of);
        r.sources.push_back(std::move(nav->source));
    } else {
        r.warnings.push_back(failed("日终净值", nav.error()));
    }
    if (auto& quote = parts.quote) {
        r.name = std::move(quote->name);
        r.market_price = quote->market_price;
        r.price_as_of = std::move(quote->price_as_of);
        r.iopv = quote->iopv;
        r.iopv_as_of = std::move(quote->iopv_as_of);
        // Needs both fields assigned above; it stays empty when either is absent or not positive.
        r.premium_discount_percent = premium_discount_percent(r.market_price, r.iopv);
        // A quote without an IOPV still counts as an arrived part: the note joins the warnings and
        // the source is recorded as usual.
        if (!r.iopv) r.warnings.emplace_back(ETF_NO_IOPV_NOTE);
        r.sources.push_back(std::move(quote->source));
    } else {
        r.warnings.push_back(failed("市价/IOPV", quote.error()));
    }
    if (auto& scale = parts.scale) {
        r.aum = scale->aum;
        r.aum_currency = "CNY";
        r.aum_as_of = std::move(scale->aum_as_of);
        r.sources.push_back(std::move(scale->source));
    } else {
        r.warnings.push_back(failed("基金规模", scale.error()));
    }
    if (auto& fees = parts.fees) {
        r.fees = fees->fees;
        // The expense ratio is cleared whatever the fee part held, but the fees section itself
        // stays present, so the finalizer does not list it as missing.
        r.fees->expense_ratio_percent.reset();
        r.sources.push_back(std::move(fees->source));
    } else {
        r.warnings.push_back(failed("基金费率", fees.error()));
    }
    if (auto& holdings = parts.holdings) {
        r.holdings = std::move(holdings->holdings);
        r.holdings_as_of = std::move(holdings->holdings_as_of);
        r.sources.push_back(std::move(holdings->source));
    } else {
        r.warnings.push_back(failed("基金持仓", holdings.error()));
    }
    return finalize_etf_fundamentals(std::move(r));
}

EtfFundamentals assemble_spy_etf(AssetKey asset, SpyParts parts) {
    EtfFundamentals r = empty_etf_fundamentals(std::move(asset));
    if (auto& fund = parts.fund) {
        r.name = std::move(fund->name);
        r.nav_per_share = fund->nav_per_share;
        r.nav_as_of = std::move(fund->nav_as_of);
        r.aum = fund->aum;
        r.aum_as_of = std::move(fund->aum_as_of);
        r.aum_currency = "USD";
        // Just the expense ratio is set; the other fee fields keep their defaults.
        r.fees = EtfFees{.expense_ratio_percent = fund->expense_ratio_percent};
        r.sources.push_back(std::move(fund->source));
    } else {
        r.warnings.push_back(failed("SPY发行商NAV/规模/费率", fund.error()));
    }
    if (auto& holdings = parts.holdings) {
        r.holdings = std::move(holdings->holdings);
        r.holdings_as_of = std::move(holdings->holdings_as_of);
        r.sources.push_back(std::move(holdings->source));
    } else {
        r.warnings.push_back(failed("SPY发行商每日持仓", holdings.error()));
    }
    // Added whether or not the parts arrived, after the limitations the blank record already
    // carries.
    r.limitations.emplace_back(SPY_LIMITATION);
    return finalize_etf_fundamentals(std::move(r));
}

}  // namespace tw::market::etf
