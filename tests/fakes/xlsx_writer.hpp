#pragma once
// Test-side ZIP and XLSX writers: archives with any of the reader's compression methods, and holdings workbooks in
// the issuer's layout, with hooks for broken variants (wrong sizes or CRCs, replaced or missing entries).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/zip_reader.hpp"

namespace tw::fakes {

struct ZipSpec {
    std::string name;
    std::string data;
    util::ZipMethod method = util::ZipMethod::deflate;
    std::optional<std::uint16_t> method_number;  // written instead of `method` (the data stays stored)
    std::optional<std::uint64_t> declared_size;  // uncompressed size written in the headers
    std::optional<std::uint32_t> crc32;          // CRC-32 written in the headers
    std::uint16_t flags = 0;
};

// Compresses `data` with one method, as a ZIP entry holds it.
std::string compress(util::ZipMethod method, const std::string& data);

// A whole archive: local headers, data, central directory and end record; ZIP64 records when `zip64` is set.
std::vector<std::uint8_t> build_zip(const std::vector<ZipSpec>& entries, bool zip64 = false);

// One worksheet row: (reference, text) pairs. Texts that read as plain numbers are written as numeric cells, the
// others as shared strings.
using XlsxRow = std::vector<std::pair<std::string, std::string>>;

struct XlsxHolding {
    std::string name, ticker, identifier, sedol, weight, sector, shares, currency;
};

// The issuer's layout: labels in A1 to A3, the ticker in B2, "As of {date}" in B3, the header in row 5 and one row
// per holding from row 6.
std::vector<XlsxRow> spy_sheet_rows(const std::vector<XlsxHolding>& holdings, std::string ticker = "SPY",
                                    std::string as_of = "As of 12-Dec-2025");

// `count` valid holdings named "Holding 1" ... with tickers T1 ...
std::vector<XlsxHolding> sample_holdings(std::size_t count);

// Cells of a row by reference (first match), or nullptr.
std::string* find_cell(std::vector<XlsxRow>& rows, const std::string& ref);

struct XlsxOptions {
    util::ZipMethod method = util::ZipMethod::deflate;
    // Replace an entry's whole text (workbook, rels, shared strings, sheet).
    std::optional<std::string> workbook_xml, rels_xml, shared_strings_xml, sheet_xml;
    std::vector<std::string> omit;  // entry names left out
    std::vector<ZipSpec> extra;     // further entries appended as given
};

// The shared-strings and worksheet XML for rows.
std::pair<std::string, std::string> xlsx_parts(const std::vector<XlsxRow>& rows);

// A workbook archive for the rows.
std::vector<std::uint8_t> build_xlsx(const std::vector<XlsxRow>& rows, const XlsxOptions& options = {});

// A complete default SPY workbook with `holdings` valid holdings.
std::vector<std::uint8_t> build_spy_workbook(std::size_t holdings = 12,
                                             util::ZipMethod method = util::ZipMethod::deflate);

}  // namespace tw::fakes
