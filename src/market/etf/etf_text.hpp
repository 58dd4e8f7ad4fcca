#pragma once
// Text helpers of the ETF sources: tagged segments cut by plain substring search (no markup parser), entities,
// HTML table cells, numbers written with separators or units, optional texts and the three date forms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::market::etf {

inline constexpr std::uint32_t MIN_DATE_YEAR = 1990;

// Segments from each opening marker through the first closing marker after it (both included), in document order.
// Views into `text`. An opening marker without a later closing marker ends the list. With `self_closing`, an
// element whose start tag ends with "/>" is a segment of its own that ends there.
std::vector<std::string_view> split_tag_segments(std::string_view text, std::string_view opening,
                                                 std::string_view closing, bool self_closing = false);

// The text between the segment's first ">" and its last "<"; none when either is missing or they are out of order.
std::optional<std::string_view> inner_tag_text(std::string_view segment);

// Replaces the eight entities &#34; &quot; &#39; &apos; &amp; &lt; &gt; &nbsp; in that order, each pass over the
// result of the previous one.
std::string decode_html_entities(std::string_view text);

// Drops tags, trims, decodes entities and trims again.
std::string strip_html_tags(std::string_view text);

// strip_html_tags of each segment's inner text; segments without inner text are skipped.
std::vector<std::string> cell_texts(const std::vector<std::string_view>& segments);

// The texts of a row's "<td" cells.
std::vector<std::string> html_table_cells(std::string_view row);

// The "<tr" rows of `text` that hold at least one "<td" cell, each as its cell texts.
std::vector<std::vector<std::string>> html_table_rows(std::string_view text);

// The entity-decoded inner texts of the segments joined without separator.
std::string concat_node_text(std::vector<std::string_view> segments);

// A finite number read from the first word after dropping "," and "%" and turning "（" and "(" into spaces.
std::optional<double> parse_number_text(std::string_view text);

// An optional single "+", then one or more ASCII digits, with a value of at most max.
std::optional<std::uint64_t> parse_unsigned_field(std::string_view text, std::uint64_t max);

// The trimmed text; none when it is empty or exactly "-".
std::optional<std::string> optional_text(std::string_view text);

// Three "-"-separated unsigned fields forming a calendar date on or after 1990-01-01.
bool is_valid_iso_date(std::string_view text);

// "jan" .. "dec" in any letter case.
std::optional<unsigned> month_from_abbreviation(std::string_view text);

// "Dec 12, 2025" -> "2025-12-12".
std::optional<std::string> parse_month_day_year(std::string_view text);

// "12-Dec-2025" -> "2025-12-12".
std::optional<std::string> parse_day_month_year(std::string_view text);

}  // namespace tw::market::etf
