/*
 * Turns loosely typed JSON values into numbers, dates, flags and texts. An unreadable value gives
 * an empty result, so a caller can leave one field unset instead of rejecting the whole reply. The
 * Sina lookups build on the same readers: they find an item through find_member, read its figure
 * with json_number and, for growth figures, rescale and round it. Pointers handed out by the
 * member lookups borrow from the JSON passed in, and no state is kept between calls.
 */
#include "market/financials/report_values.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace tw::market::financials {

bool passes_divisor_guard(double divisor) { return std::fabs(divisor) > DIVISOR_EPSILON; }

double round2(double x) { return std::round(x * 100.0) / 100.0; }
double round4(double x) { return std::round(x * 10000.0) / 10000.0; }
double round6(double x) { return std::round(x * 1000000.0) / 1000000.0; }

// A percent sign is dropped without scaling, so "12.5%" reads as 12.5 and not 0.125. Commas go
// wherever they stand, so "1,234.5" reads as 1234.5.
std::optional<double> json_number(const Json& value) {
    if (value.is_number()) return util::json_finite_number(value);
    if (!value.is_string()) return std::nullopt;
    const std::string_view trimmed = util::trim(value.get_ref<const std::string&>());
    std::string text;
    text.reserve(trimmed.size());
    for (char c : trimmed) {
        if (c != ',') text.push_back(c);
    }
    // A placeholder must end as no value, since a 0 here would look like a reported figure.
    if (text.empty() || text == "--" || util::ascii_lower(text) == "null") return std::nullopt;
    while (!text.empty() && text.back() == '%') text.pop_back();
    return util::parse_decimal(text);
}

std::string digits_only(std::string_view text, std::size_t limit) {
    std::string digits;
    for (char c : text) {
        if (digits.size() >= limit) break;
        if (util::is_ascii_digit(c)) digits.push_back(c);
    }
    return digits;
}

std::optional<std::string> normalize_report_date(std::string_view raw) {
    const std::string_view text = util::trim(raw);
    // The size test has to come first because it keeps text[4] in range. A time after the date is
    // cut off.
    if (text.size() >= 10 && text[4] == '-') {
        // A cut inside a multi-byte character is no date.
        if (!util::is_char_boundary(text, 10)) return std::nullopt;
        return std::string(text.substr(0, 10));
    }
    // "2023年12月31日" leaves 20231231 and becomes 2023-12-31, while "2023年1月5日" leaves only the six
    // digits 202315 and gives nothing.
    const std::string d = digits_only(text, 8);
    if (d.size() != 8) return std::nullopt;
    return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
}

std::string report_name_from_date(std::string_view date) {
    if (date.size() >= 10 && util::is_char_boundary(date, 5) && util::is_char_boundary(date, 10)) {
        const std::string_view month_day = date.substr(5, 5);
        if (month_day == "03-31") return "一季报";
        if (month_day == "06-30") return "中报";
        if (month_day == "09-30") return "三季报";
        if (month_day == "12-31") return "年报";
    }
    return "定期报告";
}

std::optional<bool> json_loose_bool(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    // A JSON 1.0 is a float, not an integer, so it passes this branch and ends with no value, as
    // does the integer 2.
    if (value.is_number_integer()) {
        const auto v = util::json_int64(value);
        if (v == 0) return false;
        if (v == 1) return true;
        return std::nullopt;
    }
    if (!value.is_string()) return std::nullopt;
    const std::string text = util::ascii_lower(util::trim(value.get_ref<const std::string&>()));
    if (text == "1" || text == "y" || text == "yes" || text == "true" || text == "是") return true;
    if (text == "0" || text == "n" || text == "no" || text == "false" || text == "否") return false;
    return std::nullopt;
}

std::optional<std::string> json_string(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string_view text = util::trim(value.get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// A member that holds JSON null still gives a non-null pointer, so callers must check the value's
// type too. The pointer is valid only while value lives unchanged.
const Json* find_member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const Json* find_path(const Json& value, std::initializer_list<std::string_view> keys) {
    const Json* node = &value;
    for (std::string_view key : keys) {
        node = find_member(*node, key);
        if (node == nullptr) return nullptr;
    }
    return node;
}

// An empty result means no refusal was found; a reply whose "success" is absent or not a boolean
// also passes.
std::optional<MarketError> check_eastmoney_success(const Json& reply, std::string_view what) {
    const Json* success = find_member(reply, "success");
    if (success == nullptr || !success->is_boolean() || success->get<bool>()) return std::nullopt;
    std::optional<std::string> message;
    if (const Json* m = find_member(reply, "message")) message = json_string(*m);
    return MarketError::source_unavailable("东财" + std::string(what) + "失败: " + message.value_or("未知错误"));
}

namespace {

std::optional<double> sina_item_search(const Json& items, std::initializer_list<std::string_view> codes,
                                       std::string_view value_key) {
    if (!items.is_array()) return std::nullopt;
    // Codes form the outer loop, so an earlier code wins wherever its item stands in the list. An
    // item with an unreadable value is passed over, which lets a later duplicate or the next code
    // supply the figure.
    for (std::string_view code : codes) {
        for (const Json& item : items) {
            const Json* field = find_member(item, "item_field");
            if (field == nullptr || !field->is_string() || field->get_ref<const std::string&>() != code) continue;
            const Json* raw = find_member(item, value_key);
            if (raw == nullptr) continue;
            if (auto v = json_number(*raw)) return v;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> sina_item_value(const Json& items, std::initializer_list<std::string_view> codes) {
    return sina_item_search(items, codes, "item_value");
}

std::optional<double> sina_item_yoy(const Json& items, std::initializer_list<std::string_view> codes) {
    const auto v = sina_item_search(items, codes, "item_tongbi");
    if (!v) return std::nullopt;
    // Rounding also removes binary noise from the scaling: 0.07 * 100 comes out as
    // 7.000000000000001 and is returned as 7.
    return round6(*v * 100.0);
}

std::string plain_decimal(double value) {
    // Fixed notation needs up to 309 digits before the point for the largest doubles and somewhat
    // over 320 characters for the smallest, so 400 holds any finite value.
    std::array<char, 400> buf{};
    const auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    if (ec != std::errc{}) return util::format_double(value);
    return std::string(buf.data(), ptr);
}

}  // namespace tw::market::financials
