#pragma once
// Readers of the two XML entries of a holdings workbook, by plain substring search: the shared strings and the
// worksheet rows as maps from cell reference to cell text, within fixed row, cell, reference and text limits.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "market/records.hpp"

namespace tw::market::etf {

inline constexpr std::size_t XLSX_MAX_ROWS = 2000;
inline constexpr std::size_t XLSX_MAX_CELLS_PER_ROW = 64;
inline constexpr std::size_t XLSX_MAX_CELL_REF_BYTES = 8;
inline constexpr std::size_t XLSX_MAX_CELL_TEXT_BYTES = 8192;

// One worksheet row: the stored cells in document order; a later cell with the same reference replaces the text of
// the earlier one in place.
struct SheetRow {
    std::vector<std::pair<std::string, std::string>> cells;

    const std::string* find(std::string_view ref) const;
    void store(std::string ref, std::string text);
    bool operator==(const SheetRow&) const = default;
};

// Element segments as split_tag_segments cuts them, except that an element whose start tag ends with "/>" is a
// segment of its own that ends there.
std::vector<std::string_view> split_element_segments(std::string_view text, std::string_view opening,
                                                     std::string_view closing);

// The value of name="..." in a start tag, copied unchanged; none when absent or unterminated.
std::optional<std::string> xml_attribute_value(std::string_view tag, std::string_view name);

// One text per "<si" item: its "<t" runs entity-decoded and joined.
std::vector<std::string> parse_xlsx_shared_strings(std::string_view text);

// The kept rows of the worksheet (rows that store at least one cell), or SOURCE_SCHEMA_CHANGED.
std::expected<std::vector<SheetRow>, MarketError> parse_xlsx_sheet_rows(std::string_view text,
                                                                        const std::vector<std::string>& shared);

}  // namespace tw::market::etf
