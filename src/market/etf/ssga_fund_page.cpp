/*
 * Pulls SPY figures out of the fund page by searching for quoted field names instead of parsing
 * the data as JSON. The entities are decoded once, then each figure and date is found by a field
 * marker followed by a value marker within a bounded window. Missing or out-of-range figures end
 * the read with a schema error, so a returned part has its NAV, AUM and ratio filled in.
 */
#include "market/etf/ssga_fund_page.hpp"

#include "market/etf/etf_text.hpp"

namespace tw::market::etf {

std::optional<std::string> find_quoted_value_after(std::string_view text, std::string_view marker_a,
                                                   std::string_view marker_b) {
    const std::size_t a = text.find(marker_a);
    if (a == std::string_view::npos) return std::nullopt;
    // The window starts right after marker A and is cut at the end of the text; a value whose
    // closing quote falls outside it counts as missing.
    const std::string_view window = text.substr(a + marker_a.size(), QUOTED_VALUE_WINDOW_BYTES);
    const std::size_t b = window.find(marker_b);
    if (b == std::string_view::npos) return std::nullopt;
    const std::size_t start = b + marker_b.size();
    const std::size_t quote = window.find('"', start);
    if (quote == std::string_view::npos) return std::nullopt;
    return std::string(window.substr(start, quote - start));
}

PartResult<SpyFundPart> parse_spy_fund_page(std::string_view page, std::string url) {
    // The markers contain literal double quotes, so fields written with &#34; or &quot; match only
    // after decoding.
    const std::string text = decode_html_entities(page);
    constexpr std::string_view NAV = "\"nav\":";
    constexpr std::string_view AUM = "\"aum\":";
    constexpr std::string_view GER = "\"gross-expense-ratio\":";
    constexpr std::string_view VALUE = "\"originalValue\":\"";
    constexpr std::string_view DATE = "\"asOfDateSimple\":\"";
    const auto number = [&](std::string_view marker) -> std::optional<double> {
        const auto value = find_quoted_value_after(text, marker, VALUE);
        return value ? parse_number_text(*value) : std::nullopt;
    };
    const auto date = [&](std::string_view marker) -> std::optional<std::string> {
        const auto value = find_quoted_value_after(text, marker, DATE);
        return value ? parse_month_day_year(*value) : std::nullopt;
    };
    const auto nav = number(NAV);
    if (!nav || !(*nav > 0)) return std::unexpected(MarketError::source_schema_changed("SSGA SPY NAV 缺失"));
    const auto aum = number(AUM);
    if (!aum || !(*aum > 0)) return std::unexpected(MarketError::source_schema_changed("SSGA SPY AUM 缺失"));
    const auto ratio = number(GER);
    // A ratio of zero is accepted, unlike a zero NAV or AUM.
    if (!ratio || !(*ratio >= 0)) return std::unexpected(MarketError::source_schema_changed("SSGA SPY 总费率缺失"));
    auto nav_as_of = date(NAV);
    if (!nav_as_of) return std::unexpected(MarketError::source_schema_changed("SSGA SPY NAV 日期缺失"));
    // The AUM date is optional and falls back to the NAV date, which is itself required.
    auto aum_as_of = date(AUM).value_or(*nav_as_of);
    SpyFundPart part;
    part.name = std::string(SPY_FUND_NAME);
    part.nav_per_share = *nav;
    part.nav_as_of = *nav_as_of;
    part.aum = *aum;
    part.aum_as_of = std::move(aum_as_of);
    part.expense_ratio_percent = *ratio;
    // The NAV date is moved here, after its last use; moving it earlier would leave the copies
    // above empty.
    part.source = {"State Street-SPY基金资料", std::move(url), std::move(nav_as_of)};
    return part;
}

}  // namespace tw::market::etf
