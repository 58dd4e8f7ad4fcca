// The two XML entries of a workbook read directly (inside an archive, a changed byte fails the CRC first). The
// input is the shared-strings XML, a zero byte, then the worksheet XML.
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "market/etf/ssga_workbook.hpp"
#include "market/etf/xlsx_readers.hpp"

TIDEWELL_FUZZ_TARGET(xlsx_sheet) {
    using namespace tw::market::etf;
    const std::string_view input = tw::fuzz::as_text(data, size);
    const std::size_t cut = input.find('\0');
    const std::string_view shared_xml = cut == std::string_view::npos ? std::string_view{} : input.substr(0, cut);
    const std::string_view sheet_xml = cut == std::string_view::npos ? input : input.substr(cut + 1);

    const std::vector<std::string> shared = parse_xlsx_shared_strings(shared_xml);
    auto rows = parse_xlsx_sheet_rows(sheet_xml, shared);
    if (rows) {
        tw::fuzz::require(rows->size() <= XLSX_MAX_ROWS, "row limit");
        for (const SheetRow& row : *rows) {
            tw::fuzz::require(!row.cells.empty(), "kept rows store a cell");
            tw::fuzz::require(row.cells.size() <= XLSX_MAX_CELLS_PER_ROW, "cell limit");
            for (const auto& [ref, text] : row.cells) {
                tw::fuzz::require(ref.size() <= XLSX_MAX_CELL_REF_BYTES, "reference limit");
                tw::fuzz::require(row.find(ref) != nullptr, "a stored cell is found by its reference");
            }
            (void)column_cell_text(row, "B");
        }
    }
    for (std::string_view segment : split_element_segments(sheet_xml, "<c", "</c>")) {
        (void)xml_attribute_value(segment, "r");
        (void)xml_attribute_value(segment, "t");
    }
    return 0;
}
