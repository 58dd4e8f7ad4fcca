/*
 * Extracts scale, fees and holdings from the text of Eastmoney fund pages. Scale and holdings come
 * from the first table, with columns located by header text, while fees and the holdings date are
 * searched for in a limited window after a label. A missing table, column or required value is
 * reported as a changed schema, so a new page layout leads to an error and not to figures from the
 * wrong column. Amounts are converted from the page's units of ten thousand or a hundred million
 * to single units.
 */
#include "market/etf/eastmoney_fund_pages.hpp"

#include <cmath>
#include <cstdint>

#include "market/etf/etf_text.hpp"
#include "util/text.hpp"

namespace tw::market::etf {

namespace {

MarketError schema(const char* message) { return MarketError::source_schema_changed(message); }

// The text after the first `marker`, at most `bytes` long and cut back to a character boundary.
std::optional<std::string_view> window_after(std::string_view page, std::string_view marker, std::size_t bytes) {
    // Only the first occurrence counts, even if a later one is followed by usable text.
    const std::size_t at = page.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = page.substr(at + marker.size());
    std::size_t len = std::min(bytes, rest.size());
    while (len > 0 && !util::is_char_boundary(rest, len)) --len;
    return rest.substr(0, len);
}

// Rows may differ in length from headers, so callers compare the sizes before they use a header
// index on a row.
struct Table {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
};

// The first table of the page with its header texts and data rows.
std::optional<Table> first_table(std::string_view page) {
    const auto tables = split_tag_segments(page, "<table", "</table>");
    if (tables.empty()) return std::nullopt;
    const std::string_view table = tables.front();
    return Table{cell_texts(split_tag_segments(table, "<th", "</th>")), html_table_rows(table)};
}

// The text without its white space: the markup leaves some inside header cells ("持股数 <br />（万股）").
std::string without_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // Steps over a whole UTF-8 character at a time, so that trim can recognise blanks of
        // several bytes and no character is torn apart.
        std::size_t len = 1;
        while (at + len < text.size() && !util::is_char_boundary(text, at + len)) ++len;
        const std::string_view character = text.substr(at, len);
        if (!util::trim(character).empty()) out += character;
        at += len;
    }
    return out;
}

// Converting a double outside the range of uint64 is undefined, so values from 2^64 up are capped.
// Smaller ones must not be negative, which the caller has ruled out.
std::uint64_t rank_of(double v) {
    constexpr double limit = 18446744073709551616.0;  // 2^64
    return v >= limit ? UINT64_MAX : static_cast<std::uint64_t>(v);
}

}  // namespace

// The match is exact once blanks are removed from the header, so name itself must contain none. If
// two headers are equal, the first wins.
std::expected<std::size_t, MarketError> find_header_index(const std::vector<std::string>& headers,
                                                          std::string_view name) {
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (without_space(headers[i]) == name) return i;
    return std::unexpected(
        MarketError::source_schema_changed("公开源表头缺少“" + std::string(name) + "”，拒绝按位置猜列"));
}

std::optional<double> find_fee_percent(std::string_view page, std::string_view label) {
    const auto window = window_after(page, label, ETF_FEE_WINDOW_BYTES);
    if (!window) return std::nullopt;
    // The first cell after the label is taken as its value. The window keeps the search from
    // wandering to a distant cell when the label has none of its own.
    const auto cells = split_tag_segments(*window, "<td", "</td>");
    if (cells.empty()) return std::nullopt;
    const auto inner = inner_tag_text(cells.front());
    if (!inner) return std::nullopt;
    return parse_number_text(strip_html_tags(*inner));
}

std::optional<std::string> find_date_after_marker(std::string_view page, std::string_view marker) {
    const auto window = window_after(page, marker, ETF_DATE_WINDOW_BYTES);
    if (!window || window->size() < 10) return std::nullopt;
    // Moves on byte by byte, so a candidate can begin or end inside a Chinese character; the UTF-8
    // check drops those before the date test. If the marker is followed by "<b>2024-03-31", the
    // match comes at offset 3.
    for (std::size_t at = 0; at + 10 <= window->size(); ++at) {
        const std::string_view candidate = window->substr(at, 10);
        if (!util::utf8_error(candidate) && is_valid_iso_date(candidate)) return std::string(candidate);
    }
    return std::nullopt;
}

PartResult<EtfScalePart> parse_eastmoney_scale_page(std::string_view page, std::string url) {
    const auto table = first_table(page);
    if (!table) return std::unexpected(schema("东财ETF规模表缺失"));
    const auto date_col = find_header_index(table->headers, "日期");
    if (!date_col) return std::unexpected(date_col.error());
    const auto value_col = find_header_index(table->headers, "期末净资产（亿元）");
    if (!value_col) return std::unexpected(value_col.error());
    // With equal counts, the header indexes are valid for the row. Only this first data row is
    // used.
    if (table->rows.empty() || table->rows.front().size() != table->headers.size())
        return std::unexpected(schema("东财ETF规模表为空或列数不符"));
    const auto& row = table->rows.front();
    if (!is_valid_iso_date(row[*date_col])) return std::unexpected(schema("东财ETF规模日期无效"));
    const auto value = parse_number_text(row[*value_col]);
    // Zero is accepted. The negated range would refuse NaN as well as values outside the limits.
    if (!value || !(*value >= 0 && *value < ETF_SCALE_MAX_YI)) return std::unexpected(schema("东财ETF净资产无效"));
    // The column is in units of a hundred million yuan, so 12.5 becomes 1,250,000,000.
    EtfScalePart part{.aum = *value * 100'000'000.0, .aum_as_of = row[*date_col], .source = {}};
    part.source = {"东方财富-基金规模", std::move(url), part.aum_as_of};
    return part;
}

PartResult<EtfFeePart> parse_eastmoney_fee_page(std::string_view page, std::string url) {
    EtfFeePart part;
    part.fees.management_fee_percent = find_fee_percent(page, "管理费率");
    part.fees.custodian_fee_percent = find_fee_percent(page, "托管费率");
    part.fees.service_fee_percent = find_fee_percent(page, "销售服务费率");
    // One fee found is enough for a result. The others stay empty, so callers can tell a missing
    // fee from a fee of zero.
    if (!part.fees.management_fee_percent && !part.fees.custodian_fee_percent && !part.fees.service_fee_percent)
        return std::unexpected(schema("东财ETF费率字段均缺失"));
    part.source = {"东方财富-基金费率", std::move(url), std::nullopt};
    return part;
}

PartResult<EtfHoldingsPart> parse_eastmoney_holdings_page(std::string_view page, std::string url) {
    auto as_of = find_date_after_marker(page, "截止至：");
    if (!as_of) return std::unexpected(schema("东财ETF持仓日期缺失"));
    const auto table = first_table(page);
    if (!table) return std::unexpected(schema("东财ETF持仓表缺失"));
    std::size_t cols[6];
    const char* names[6] = {"序号", "股票代码", "股票名称", "占净值比例", "持股数（万股）", "持仓市值（万元）"};
    // Looks up the six columns by name, so their order on the page doesn't matter. The order of
    // names must match the bindings after the loop.
    for (int i = 0; i < 6; ++i) {
        auto col = find_header_index(table->headers, names[i]);
        // Funds holding Hong Kong stocks name the same unit in full.
        if (!col && i == 5)
            if (auto named_in_full = find_header_index(table->headers, "持仓市值（万元人民币）")) col = named_in_full;
        // When the alternative name isn't found either, col still holds the first error, which
        // names the usual header.
        if (!col) return std::unexpected(col.error());
        cols[i] = *col;
    }
    const auto [rank_col, code_col, name_col, weight_col, shares_col, value_col] = cols;

    EtfHoldingsPart part;
    for (const auto& row : table->rows) {
        // Comes before the checks, so a malformed row beyond the limit can't fail the page.
        if (part.holdings.size() >= ETF_MAX_HOLDINGS) break;
        if (row.size() != table->headers.size()) return std::unexpected(schema("东财ETF持仓列数与表头不符"));
        const auto rank = parse_number_text(row[rank_col]);
        // The rank must be a whole number from 1 up: 0 and 1.5 are both refused.
        if (!rank || !(*rank >= 1) || *rank != std::trunc(*rank)) return std::unexpected(schema("东财ETF持仓序号无效"));
        std::string name(util::trim(row[name_col]));
        auto symbol = optional_text(row[code_col]);
        const auto weight = parse_number_text(row[weight_col]);
        const bool weight_ok = weight && *weight >= 0 && *weight <= 100;
        const auto shares = parse_number_text(row[shares_col]);
        const auto value = parse_number_text(row[value_col]);
        // A bad name, code or weight rejects the whole page instead of skipping the row, so a list
        // with silent gaps is not returned.
        if (name.empty() || !symbol || !weight_ok) return std::unexpected(schema("东财ETF持仓核心字段无效"));
        EtfHolding h;
        h.rank = rank_of(*rank);
        h.name = std::move(name);
        h.symbol = std::move(symbol);
        h.weight_percent = weight;
        // Shares and value are optional: an unreadable or negative number leaves the field empty
        // and the holding is kept. Both columns count in ten thousands, so 3.2 becomes 32,000.
        if (shares && *shares >= 0) h.shares = *shares * 10'000.0;
        if (value && *value >= 0) h.market_value = *value * 10'000.0;
        h.currency = "CNY";
        part.holdings.push_back(std::move(h));
    }
    // A table without data rows is reported as an empty source, distinct from a changed layout.
    if (part.holdings.empty()) return std::unexpected(MarketError::source_empty());
    // The date is copied here because the next statement moves it away.
    part.holdings_as_of = *as_of;
    part.source = {"东方财富-基金持仓", std::move(url), std::move(as_of)};
    return part;
}

}  // namespace tw::market::etf
