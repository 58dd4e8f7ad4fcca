/*
 * Reads the XLSX shared strings and sheet rows by cutting tagged segments out of the XML text.
 * Each cell's value is resolved to plain text, either through the shared string table or by
 * decoding it in place, and stored in its row under its cell reference. Cells without a reference
 * or value are skipped, while malformed references, bad indexes and exceeded limits fail the whole
 * sheet.
 */
#include "market/etf/xlsx_readers.hpp"

#include <cstdint>

#include "market/etf/etf_text.hpp"

namespace tw::market::etf {

namespace {

MarketError workbook_schema(const char* message) { return MarketError::source_schema_changed(message); }

bool valid_reference(std::string_view ref) {
    if (ref.size() > XLSX_MAX_CELL_REF_BYTES) return false;
    for (char c : ref) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// The match is exact and case-sensitive; the pointer refers into cells and must not be kept across
// a later store.
const std::string* SheetRow::find(std::string_view ref) const {
    for (const auto& [r, text] : cells)
        if (r == ref) return &text;
    return nullptr;
}

// Keeps each reference unique within the row: a repeated one overwrites the text but keeps its
// original position.
void SheetRow::store(std::string ref, std::string text) {
    for (auto& [r, t] : cells) {
        if (r == ref) {
            t = std::move(text);
            return;
        }
    }
    cells.emplace_back(std::move(ref), std::move(text));
}

// Rows and cells may be self-closing; without that flag, an empty row would run on to the next
// closing tag and swallow the row after it.
std::vector<std::string_view> split_element_segments(std::string_view text, std::string_view opening,
                                                     std::string_view closing) {
    return split_tag_segments(text, opening, closing, true);
}

std::optional<std::string> xml_attribute_value(std::string_view tag, std::string_view name) {
    std::string needle;
    needle.reserve(name.size() + 3);
    // The leading space makes the name match whole: looking for r does not stop at an attribute
    // such as hdr. From r="B3" t="s", the name t yields "s".
    needle += ' ';
    needle += name;
    needle += "=\"";
    const std::size_t at = tag.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t start = at + needle.size();
    const std::size_t quote = tag.find('"', start);
    if (quote == std::string_view::npos) return std::nullopt;
    return std::string(tag.substr(start, quote - start));
}

std::vector<std::string> parse_xlsx_shared_strings(std::string_view text) {
    std::vector<std::string> out;
    // Every item adds one entry, even an empty one, because cells refer to strings by position;
    // several text runs in one item are joined.
    for (std::string_view item : split_tag_segments(text, "<si", "</si>"))
        out.push_back(concat_node_text(split_tag_segments(item, "<t", "</t>")));
    return out;
}

std::expected<std::vector<SheetRow>, MarketError> parse_xlsx_sheet_rows(std::string_view text,
                                                                        const std::vector<std::string>& shared) {
    const auto row_segments = split_element_segments(text, "<row", "</row>");
    if (row_segments.size() > XLSX_MAX_ROWS) return std::unexpected(workbook_schema("SSGA XLSX行数超过安全上限"));
    std::vector<SheetRow> rows;
    for (std::string_view row_text : row_segments) {
        const auto cells = split_element_segments(row_text, "<c", "</c>");
        if (cells.size() > XLSX_MAX_CELLS_PER_ROW)
            return std::unexpected(workbook_schema("SSGA XLSX单行单元格超过安全上限"));
        SheetRow row;
        for (std::string_view cell : cells) {
            const std::size_t gt = cell.find('>');
            if (gt == std::string_view::npos) continue;
            // Attributes are searched in the start tag only, so nothing inside the cell's content
            // can match.
            const std::string_view start_tag = cell.substr(0, gt + 1);
            auto ref = xml_attribute_value(start_tag, "r");
            if (!ref) continue;
            if (!valid_reference(*ref)) return std::unexpected(workbook_schema("SSGA XLSX单元格引用无效"));
            const auto values = split_tag_segments(cell, "<v", "</v>");
            if (values.empty()) continue;
            const auto value = inner_tag_text(values.front());
            if (!value) continue;
            std::string cell_text;
            // Type "s" means the value is an index into the shared strings; any other type, or
            // none, is taken as the text itself.
            if (xml_attribute_value(start_tag, "t") == "s") {
                const auto index = parse_unsigned_field(*value, UINT64_MAX);
                if (!index) return std::unexpected(workbook_schema("SSGA XLSX共享字符串索引无效"));
                // Indexes start at zero: with three shared strings, 2 is the last one accepted and
                // 3 is refused. The check must precede the cast and the lookup.
                if (*index >= shared.size()) return std::unexpected(workbook_schema("SSGA XLSX共享字符串索引越界"));
                const std::string& s = shared[static_cast<std::size_t>(*index)];
                if (s.size() > XLSX_MAX_CELL_TEXT_BYTES)
                    return std::unexpected(workbook_schema("SSGA XLSX单元格文本过长"));
                cell_text = s;
            } else {
                // Shared strings were decoded when their table was read, so only in-place values
                // are decoded here; a second pass could alter text that spells out an entity.
                cell_text = decode_html_entities(*value);
                if (cell_text.size() > XLSX_MAX_CELL_TEXT_BYTES)
                    return std::unexpected(workbook_schema("SSGA XLSX单元格文本过长"));
            }
            row.store(std::move(*ref), std::move(cell_text));
        }
        // Rows without a stored cell are dropped, so an index into the result is not a sheet row
        // number; callers locate rows by cell reference.
        if (!row.cells.empty()) rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace tw::market::etf
