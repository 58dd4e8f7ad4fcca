#pragma once
// Reader of the issuer's daily holdings workbook (XLSX): four entries read within a size cap, a fixed sheet layout
// checked (ticker in B2, "As of " date in B3, header in row 5), then up to 10 holdings from the rows below the header.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "market/etf/xlsx_readers.hpp"
#include "market/etf_records.hpp"
#include "market/records.hpp"
#include "util/zip_reader.hpp"

namespace tw::market::etf {

inline constexpr std::size_t SSGA_XLSX_MAX_BYTES = 2'097'152;
inline constexpr std::size_t XLSX_MAX_SHARED_STRINGS = 10'000;
inline constexpr std::size_t SSGA_MAX_HOLDINGS = 10;

struct SsgaHoldings {
    std::vector<EtfHolding> holdings;
    std::string as_of;  // YYYY-MM-DD

    bool operator==(const SsgaHoldings&) const = default;
};

std::expected<SsgaHoldings, MarketError> parse_ssga_holdings_xlsx(std::span<const std::uint8_t> bytes);

// The whole text of one entry, at most SSGA_XLSX_MAX_BYTES declared and decompressed, valid UTF-8.
std::expected<std::string, MarketError> read_zip_entry_capped(const util::ZipArchive& archive, std::string_view name);

// The trimmed text of the row's first cell in exactly the column `letter` (the leading letters of its reference).
std::optional<std::string> column_cell_text(const SheetRow& row, std::string_view letter);

}  // namespace tw::market::etf
