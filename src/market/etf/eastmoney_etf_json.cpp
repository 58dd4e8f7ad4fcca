/*
 * Reads fund data out of two kinds of Eastmoney JSON reply and checks it before it is passed on.
 * Each parser first tests the reply's status number, then the shape of its data, then the values
 * themselves. A bad status is reported as an unavailable source, a wrong shape or an invalid
 * required value as a changed schema. The value readers accept a null pointer, so an absent member
 * can be handed to them straight from the lookup.
 */
#include "market/etf/eastmoney_etf_json.hpp"

#include "market/etf/etf_text.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace tw::market::etf {

namespace {

// The pointer refers into object and is valid only as long as that JSON value lives unchanged.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool is_integer_zero(const Json* value) { return value != nullptr && util::json_int64(*value) == 0; }

}  // namespace

std::optional<double> json_number_or_text(const Json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number()) return util::json_finite_number(*value);
    if (value->is_string()) return parse_number_text(value->get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<std::string> json_trimmed_text(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return std::string(util::trim(value->get_ref<const std::string&>()));
}

std::optional<std::string> json_date_text(const Json* value) {
    if (value == nullptr) return std::nullopt;
    std::string text;
    // The JSON library's integer test is also true for unsigned values, so the unsigned case has
    // to come first to be read as uint64.
    if (value->is_number_unsigned()) {
        text = std::to_string(value->get<std::uint64_t>());
    } else if (value->is_number_integer()) {
        text = std::to_string(value->get<std::int64_t>());
    } else if (value->is_number_float()) {
        text = util::format_double(value->get<double>());
    } else if (value->is_string()) {
        text = std::string(util::trim(value->get_ref<const std::string&>()));
    } else {
        return std::nullopt;
    }
    if (is_valid_iso_date(text)) return text;
    // The length check makes the cuts safe to take, and the result is checked again: 20240315
    // becomes 2024-03-15, while 20241341 passes as digits but fails as a date.
    if (util::is_digits_of_length(text, 8)) {
        std::string rewritten = text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2);
        if (is_valid_iso_date(rewritten)) return rewritten;
    }
    return std::nullopt;
}

PartResult<EtfNavPart> parse_eastmoney_nav(const Json& reply, std::string url) {
    if (!is_integer_zero(member(reply, "ErrCode")))
        return std::unexpected(MarketError::source_unavailable("东财ETF净值业务状态异常"));
    const Json* data = member(reply, "Data");
    const Json* list = data ? member(*data, "LSJZList") : nullptr;
    // The empty test must come before the access to element 0, which is not range-checked on a
    // const array.
    if (list == nullptr || !list->is_array() || list->empty() || !(*list)[0].is_object())
        return std::unexpected(MarketError::source_schema_changed("东财ETF净值缺少 LSJZList"));
    const Json& row = (*list)[0];
    const auto nav = json_number_or_text(member(row, "DWJZ"));
    // Written as a negated comparison so that NaN would be refused along with zero and negative
    // values.
    if (!nav || !(*nav > 0)) return std::unexpected(MarketError::source_schema_changed("东财ETF单位净值无效"));
    auto date = json_trimmed_text(member(row, "FSRQ"));
    if (!date || !is_valid_iso_date(*date))
        return std::unexpected(MarketError::source_schema_changed("东财ETF净值日期无效"));
    EtfNavPart part{.nav_per_share = *nav, .nav_as_of = *date, .source = {"东方财富-历史净值", std::move(url), *date}};
    return part;
}

PartResult<EtfQuotePart> parse_eastmoney_etf_quote(const Json& reply, std::string_view symbol, std::string url) {
    if (!is_integer_zero(member(reply, "rc")))
        return std::unexpected(MarketError::source_unavailable("东财ETF行情业务状态异常"));
    const Json* data = member(reply, "data");
    if (data == nullptr || !data->is_object())
        return std::unexpected(MarketError::source_schema_changed("东财ETF行情缺少 data"));
    // An absent or non-text f57 compares unequal too, so a quote is accepted only when it names
    // the requested symbol.
    if (json_trimmed_text(member(*data, "f57")) != symbol)
        return std::unexpected(MarketError::source_schema_changed("东财ETF行情证券身份不匹配"));
    const auto price = json_number_or_text(member(*data, "f43"));
    const auto iopv_value = json_number_or_text(member(*data, "f441"));
    const auto quote_date = json_date_text(member(*data, "f297"));

    EtfQuotePart part;
    // A missing or non-positive price leaves the field empty but does not fail the part.
    if (price && *price > 0) part.market_price = price;
    // The IOPV is kept only with a quote date and a plausible distance from the price. At a price
    // of 2.00, an IOPV of 2.04 has ratio 1.02 and is kept, while 0.80 has ratio 0.4 and is
    // dropped. Both limits are inclusive.
    if (quote_date && iopv_value && *iopv_value > 0 && price && *price > 0) {
        const double ratio = *iopv_value / *price;
        if (ratio >= ETF_IOPV_MIN_RATIO && ratio <= ETF_IOPV_MAX_RATIO) part.iopv = iopv_value;
    }
    part.name = json_trimmed_text(member(*data, "f58")).value_or(std::string(symbol));
    part.price_as_of = quote_date;
    // The dates are set whether or not the price or IOPV was kept, so callers must test the values
    // themselves for presence.
    part.iopv_as_of = quote_date;
    part.source = {"东方财富-ETF行情", std::move(url), quote_date};
    return part;
}

}  // namespace tw::market::etf
