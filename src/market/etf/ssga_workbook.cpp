/*
 * Turns the downloaded workbook into a dated list of top holdings. Four XML entries are unpacked
 * under a size cap, the shared strings are read before the sheet because its cells refer to them
 * by index, and the rows are then addressed by cell reference. Ticker, header and date are checked
 * before a holding is read, so a changed layout gives a schema error instead of figures from the
 * wrong columns. One invalid holding row refuses the whole file.
 */
#include "market/etf/ssga_workbook.hpp"

#include <array>
#include <utility>

#include "market/etf/etf_text.hpp"
#include "util/text.hpp"

namespace tw::market::etf {

namespace {

MarketError schema(std::string message) { return MarketError::source_schema_changed(std::move(message)); }

MarketError too_large(std::string_view name) {
    return MarketError::source_unavailable("SSGA XLSX解压后" + std::string(name) + "超过" +
                                           std::to_string(SSGA_XLSX_MAX_BYTES) + "字节");
}

// Expected header cells, compared exactly in text and letter case; the holdings loop relies on
// this column order when it reads A, B, C, E, G and H.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> SSGA_HOLDINGS_HEADER{{
    {"A5", "Name"},
    {"B5", "Ticker"},
    {"C5", "Identifier"},
    {"D5", "SEDOL"},
    {"E5", "Weight"},
    {"F5", "Sector"},
    {"G5", "Shares Held"},
    {"H5", "Local Currency"},
}};

// Takes the leading letters, so "AB12" gives "AB" and is not mistaken for column "A".
std::string_view column_of(std::string_view ref) {
    std::size_t n = 0;
    while (n < ref.size() && ((ref[n] >= 'A' && ref[n] <= 'Z') || (ref[n] >= 'a' && ref[n] <= 'z'))) ++n;
    return ref.substr(0, n);
}

// Index of the first kept row holding `ref`.
std::optional<std::size_t> row_with(const std::vector<SheetRow>& rows, std::string_view ref) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].find(ref) != nullptr) return i;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> column_cell_text(const SheetRow& row, std::string_view letter) {
    for (const auto& [ref, text] : row.cells)
        if (column_of(ref) == letter) return std::string(util::trim(text));
    return std::nullopt;
}

std::expected<std::string, MarketError> read_zip_entry_capped(const util::ZipArchive& archive, std::string_view name) {
    auto entry = archive.find(name);
    if (!entry) return std::unexpected(schema("SSGA XLSX缺少" + std::string(name) + ": " + entry.error()));
    // The declared size is checked before the stream is opened, so an entry that admits to being
    // too large is never unpacked.
    if ((*entry)->uncompressed_size > SSGA_XLSX_MAX_BYTES) return std::unexpected(too_large(name));
    const auto read_failed = [&](const std::string& why) {
        return schema("SSGA XLSX读取" + std::string(name) + "失败: " + why);
    };
    auto stream = archive.open_stream(**entry);
    if (!stream) return std::unexpected(read_failed(stream.error()));
    // Asking for one byte more than the cap tells a full entry from an overlong one: 2,097,152
    // bytes pass, while 2,097,153 are refused below even if the declared size was smaller.
    auto bytes = stream->read_up_to(SSGA_XLSX_MAX_BYTES + 1, static_cast<std::size_t>((*entry)->uncompressed_size));
    if (!bytes) return std::unexpected(read_failed(bytes.error()));
    std::string text(bytes->begin(), bytes->end());
    // The bytes now live in the string as well; clearing alone would keep the buffer's capacity,
    // so shrinking is requested too.
    bytes->clear();
    bytes->shrink_to_fit();
    if (auto bad = util::utf8_error(text)) return std::unexpected(read_failed(*bad));
    if (text.size() > SSGA_XLSX_MAX_BYTES) return std::unexpected(too_large(name));
    return text;
}

std::expected<SsgaHoldings, MarketError> parse_ssga_holdings_xlsx(std::span<const std::uint8_t> bytes) {
    auto archive = util::ZipArchive::open(bytes);
    if (!archive) return std::unexpected(schema("SSGA XLSX无法解压: " + archive.error()));

    auto workbook = read_zip_entry_capped(*archive, "xl/workbook.xml");
    if (!workbook) return std::unexpected(std::move(workbook.error()));
    auto rels = read_zip_entry_capped(*archive, "xl/_rels/workbook.xml.rels");
    if (!rels) return std::unexpected(std::move(rels.error()));
    // The parser reads sheet1.xml by its fixed path, so the relationships must name that same
    // target.
    if (workbook->find("<sheet") == std::string::npos ||
        rels->find("Target=\"worksheets/sheet1.xml\"") == std::string::npos)
        return std::unexpected(schema("SSGA XLSX工作表关系异常"));

    auto shared_text = read_zip_entry_capped(*archive, "xl/sharedStrings.xml");
    if (!shared_text) return std::unexpected(std::move(shared_text.error()));
    auto sheet_text = read_zip_entry_capped(*archive, "xl/worksheets/sheet1.xml");
    if (!sheet_text) return std::unexpected(std::move(sheet_text.error()));

    const auto shared = parse_xlsx_shared_strings(*shared_text);
    // An empty table is refused along with one of more than 10,000 strings.
    if (shared.empty() || shared.size() > XLSX_MAX_SHARED_STRINGS)
        return std::unexpected(schema("SSGA XLSX共享字符串数量异常"));
    auto rows = parse_xlsx_sheet_rows(*sheet_text, shared);
    if (!rows) return std::unexpected(std::move(rows.error()));

    const auto ticker_row = row_with(*rows, "B2");
    if (!ticker_row || *(*rows)[*ticker_row].find("B2") != "SPY")
        return std::unexpected(schema("SSGA持仓文件ticker不是SPY"));

    const auto header_row = row_with(*rows, "A5");
    if (!header_row) return std::unexpected(schema("SSGA持仓表头缺失"));
    for (const auto& [ref, text] : SSGA_HOLDINGS_HEADER) {
        const std::string* cell = (*rows)[*header_row].find(ref);
        if (cell == nullptr || *cell != text) return std::unexpected(schema("SSGA持仓表头或单位发生变化"));
    }

    // "As of 12-Dec-2025" in B3 becomes "2025-12-12"; a missing cell, another prefix and an
    // unreadable date all end in the same error below.
    const auto date_row = row_with(*rows, "B3");
    std::optional<std::string> as_of;
    if (date_row) {
        const std::string& b3 = *(*rows)[*date_row].find("B3");
        constexpr std::string_view prefix = "As of ";
        if (b3.starts_with(prefix)) as_of = parse_day_month_year(std::string_view(b3).substr(prefix.size()));
    }
    if (!as_of) return std::unexpected(schema("SSGA持仓日期缺失"));

    // Holdings come from the rows below the header; the label rows above it are not holdings.
    SsgaHoldings result;
    // Reading stops at the tenth holding, so rows after it are not validated.
    for (std::size_t i = *header_row + 1; i < rows->size() && result.holdings.size() < SSGA_MAX_HOLDINGS; ++i) {
        const SheetRow& row = (*rows)[i];
        const std::string name = column_cell_text(row, "A").value_or("");
        const auto weight_text = column_cell_text(row, "E");
        const auto weight = weight_text ? parse_number_text(*weight_text) : std::nullopt;
        // Weights are percentages, with both 0 and 100 allowed.
        const bool weight_ok = weight && *weight >= 0 && *weight <= 100;
        // The order of these tests matters: a repeated header row is skipped before its "Weight"
        // text can fail as a number, a named row needs a valid weight, and a row without a name is
        // passed over whatever its weight.
        if (name == "Name") continue;
        if (!name.empty() && !weight_ok) return std::unexpected(schema("SSGA持仓权重无效"));
        if (name.empty()) continue;

        const auto text_in = [&](std::string_view letter) { return column_cell_text(row, letter).value_or(""); };
        const auto ticker = optional_text(text_in("B"));
        const auto shares = parse_number_text(text_in("G"));
        const auto currency = optional_text(text_in("H"));
        // An absent currency compares unequal to "USD", so it is refused like a foreign one.
        if (!ticker || !shares || *shares < 0 || currency != "USD")
            return std::unexpected(schema("SSGA持仓核心字段或币种无效"));

        EtfHolding holding;
        // Ranks count accepted holdings, so skipped rows leave no gaps.
        holding.rank = result.holdings.size() + 1;
        holding.name = name;
        holding.symbol = ticker;
        holding.identifier = optional_text(text_in("C"));
        holding.weight_percent = weight;
        holding.shares = shares;
        holding.currency = "USD";
        result.holdings.push_back(std::move(holding));
    }
    // A correct layout without holdings is reported as an empty source, not as a schema change.
    if (result.holdings.empty()) return std::unexpected(MarketError::source_empty());
    result.as_of = std::move(*as_of);
    return result;
}

}  // namespace tw::market::etf
