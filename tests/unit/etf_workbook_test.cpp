/*
 * Checks the path from raw workbook bytes to a list of fund holdings, first at the level of the
 * XML readers and then through whole archives built in memory. The reader tests wrap small sheet
 * fragments and compare cells or the exact error. The workbook tests start from valid rows, change
 * one thing, build an archive and parse it, so a failure points to a single rule. Error texts are
 * compared in full, which means that rewording a message in the parser needs a matching change
 * here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/etf_print.hpp"
#include "fakes/xlsx_writer.hpp"
#include "market/etf/ssga_workbook.hpp"
#include "market/etf/xlsx_readers.hpp"

namespace tw::market::etf {
namespace {

using fakes::XlsxRow;
using util::ZipMethod;

// Builds the error for a file whose layout is not the expected one; size-cap and no-holdings
// failures use other kinds and are compared separately.
MarketError schema(const std::string& m) { return MarketError::source_schema_changed(m); }

// Wraps a fragment in the smallest worksheet around it. The five default shared strings make 0 to
// 4 the valid indexes.
std::expected<std::vector<SheetRow>, MarketError> rows_of(const std::string& sheet_data,
                                                          const std::vector<std::string>& shared = {"s0", "s1", "s2",
                                                                                                    "s3", "s4"}) {
    return parse_xlsx_sheet_rows("<worksheet><sheetData>" + sheet_data + "</sheetData></worksheet>", shared);
}

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(EtfXlsxReaders, SharedStringsJoinRunsAndKeepPositions) {
    // Cells refer to shared strings by position, so an empty item must give an empty string
    // instead of being skipped, or later indexes would shift. Runs of rich text are joined, and
    // spaces are kept.
    const auto shared = parse_xlsx_shared_strings(
        "<sst><si><t>AT&amp;</t></si><si><r><t>Rich</t></r><r><t xml:space=\"preserve\"> Text</t></r></si>"
        "<si></si><si><t/></si><si><t> pad </t></si></sst>");
    EXPECT_EQ(shared, (std::vector<std::string>{"AT&", "Rich Text", "", "", " pad "}));
    EXPECT_TRUE(parse_xlsx_shared_strings("<sst count=\"0\"/>").empty());
}

TEST(EtfXlsxReaders, AttributeValues) {
    // The reader wants the name after a space, directly followed by an equals sign and a
    // double-quoted value. Single quotes, spaces around the sign, a missing end quote or a longer
    // name such as "xr" give nullopt, while an empty value is still a value.
    EXPECT_EQ(xml_attribute_value("<c r=\"B2\" t=\"s\">", "r"), "B2");
    EXPECT_EQ(xml_attribute_value("<c r=\"B2\" t=\"s\">", "t"), "s");
    EXPECT_EQ(xml_attribute_value("<c r='B2'>", "r"), std::nullopt);
    EXPECT_EQ(xml_attribute_value("<c r = \"B2\">", "r"), std::nullopt);
    EXPECT_EQ(xml_attribute_value("<c r=\"B2>", "r"), std::nullopt);
    EXPECT_EQ(xml_attribute_value("<c xr=\"B2\">", "r"), std::nullopt);
    EXPECT_EQ(xml_attribute_value("<c r=\"\">", "r"), "");
}

TEST(EtfXlsxReaders, CellsByReferenceWithSharedStringsAndEntities) {
    auto rows = rows_of(
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>+3</v></c><c r=\"B1\"><v>AT&amp;T</v></c>"
        "<c r=\"C1\" t=\"inlineStr\"><is><t>inline</t></is></c><c s=\"1\"><v>no ref</v></c>"
        "<c r=\"D1\" t=\"str\"><v>x</v></c><c r=\"D1\"><v>y</v></c><c r=\"\"><v>empty ref</v></c></row>"
        "<row r=\"2\"><c r=\"C2\" t=\"inlineStr\"><is><t>only inline</t></is></c></row>"
        "<row r=\"3\"></row>");
    ASSERT_TRUE(rows) << rows.error().display();
    ASSERT_EQ(rows->size(), 1u);  // rows without a stored cell are not kept
    const SheetRow& row = rows->front();
    // The cell holds the index "+3", not the text; the sign is accepted and the index selects the
    // fourth shared string.
    EXPECT_EQ(*row.find("A1"), "s3");
    EXPECT_EQ(*row.find("B1"), "AT&T");
    // An inline string has its text under "is" and no "v" element, so nothing is stored for it.
    EXPECT_EQ(row.find("C1"), nullptr);
    // A repeated reference overwrites the earlier cell, so the last value counts.
    EXPECT_EQ(*row.find("D1"), "y");
    EXPECT_EQ(*row.find(""), "empty ref");
    // Seven cell elements leave four entries: the inline cell and the one without a reference are
    // not stored, and the two D1 cells share one entry.
    EXPECT_EQ(row.cells.size(), 4u);
}

TEST(EtfXlsxReaders, SelfClosingCellsAndRowsAreElementsOfTheirOwn) {
    // Read as unclosed, row 4 would run on to the end of row 6, and D6 would take the value of E6.
    // Each must end at its own "/>".
    auto rows = rows_of(
        "<row r=\"4\" spans=\"1:8\"/>"
        "<row r=\"6\"><c r=\"D6\" s=\"3\"/><c r=\"E6\" s=\"2\"><v>7.95</v></c><c r=\"F6\"/></row>");
    ASSERT_TRUE(rows) << rows.error().display();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().find("D6"), nullptr);
    EXPECT_EQ(*rows->front().find("E6"), "7.95");
    EXPECT_EQ(rows->front().cells.size(), 1u);
    // A self-closing cell's reference is checked like any other.
    EXPECT_EQ(rows_of("<row><c r=\"D-6\"/><c r=\"E6\"><v>1</v></c></row>").error(), schema("SSGA XLSX单元格引用无效"));
    // Self-closing rows and cells count toward the limits.
    EXPECT_TRUE(rows_of(repeat("<row r=\"1\"/>", 2000)));
    EXPECT_EQ(rows_of(repeat("<row r=\"1\"/>", 2001)).error(), schema("SSGA XLSX行数超过安全上限"));
    // The 64 empty cells store nothing, yet the next one is the 65th element and breaks the limit.
    EXPECT_EQ(rows_of("<row>" + repeat("<c r=\"A1\"/>", 64) + "<c r=\"B1\"><v>1</v></c></row>").error(),
              schema("SSGA XLSX单行单元格超过安全上限"));
}

TEST(EtfXlsxReaders, RowAndCellLimits) {
    // Rows without cells are left out of the result but still count: 2000 pass and one more fails.
    EXPECT_TRUE(rows_of(repeat("<row r=\"1\"></row>", 2000)));
    EXPECT_EQ(rows_of(repeat("<row r=\"1\"></row>", 2001)).error(), schema("SSGA XLSX行数超过安全上限"));
    // All 64 cells share the reference A1, so the limit applies to elements read and not to
    // distinct references.
    EXPECT_TRUE(rows_of("<row>" + repeat("<c r=\"A1\"><v>1</v></c>", 64) + "</row>"));
    EXPECT_EQ(rows_of("<row>" + repeat("<c r=\"A1\"><v>1</v></c>", 65) + "</row>").error(),
              schema("SSGA XLSX单行单元格超过安全上限"));
}

TEST(EtfXlsxReaders, ReferenceIndexAndTextRules) {
    struct Case {
        std::string cell;
        std::optional<std::string> error;  // none: accepted
    };
    // An eight-character reference passes, while the ten characters of XFD1048576, the last cell
    // an XLSX sheet can have, do not. An index takes digits with at most one plus sign.
    // 99999999999999999999 does not fit in 64 bits and is invalid, whereas 18446744073709551615
    // just fits and is reported as out of range.
    const std::vector<Case> cases{
        {"<c r=\"XFD1048576\"><v>1</v></c>", "SSGA XLSX单元格引用无效"},
        {"<c r=\"AB123456\"><v>1</v></c>", std::nullopt},
        {"<c r=\"B-2\"><v>1</v></c>", "SSGA XLSX单元格引用无效"},
        {"<c r=\"b2\"><v>1</v></c>", std::nullopt},
        {"<c r=\"A1\" t=\"s\"><v>+3</v></c>", std::nullopt},
        {"<c r=\"A1\" t=\"s\"><v> 3</v></c>", "SSGA XLSX共享字符串索引无效"},
        {"<c r=\"A1\" t=\"s\"><v>-1</v></c>", "SSGA XLSX共享字符串索引无效"},
        {"<c r=\"A1\" t=\"s\"><v>3.0</v></c>", "SSGA XLSX共享字符串索引无效"},
        {"<c r=\"A1\" t=\"s\"><v></v></c>", "SSGA XLSX共享字符串索引无效"},
        {"<c r=\"A1\" t=\"s\"><v>++3</v></c>", "SSGA XLSX共享字符串索引无效"},
        {"<c r=\"A1\" t=\"s\"><v>99999999999999999999</v></c>", "SSGA XLSX共享字符串索引无效"},
        {"<c r=\"A1\" t=\"s\"><v>5</v></c>", "SSGA XLSX共享字符串索引越界"},
        {"<c r=\"A1\" t=\"s\"><v>18446744073709551615</v></c>", "SSGA XLSX共享字符串索引越界"},
        {"<c r=\"A1\"><v>" + std::string(8192, 'x') + "</v></c>", std::nullopt},
        {"<c r=\"A1\"><v>" + std::string(8193, 'x') + "</v></c>", "SSGA XLSX单元格文本过长"},
        {"<c r=\"A1\" t=\"s\"><v>0</v></c>", std::nullopt},
        {"<c r=\"A1\" t=\"s\"><v>1</v></c>", "SSGA XLSX单元格文本过长"},
    };
    // Item 1 is one byte over the text limit, so a short cell that refers to it must fail after
    // the lookup. The list keeps five items, which makes index 5 the first one out of range.
    const std::vector<std::string> shared{"ok", std::string(8193, 'y'), "s2", "s3", "s4"};
    for (const Case& c : cases) {
        auto rows = rows_of("<row>" + c.cell + "</row>", shared);
        if (c.error) {
            // Stops here on an unexpected success, because reading error() from a result that
            // holds a value is undefined.
            ASSERT_FALSE(rows) << c.cell.substr(0, 60);
            EXPECT_EQ(rows.error(), schema(*c.error)) << c.cell.substr(0, 60);
        } else {
            EXPECT_TRUE(rows) << c.cell.substr(0, 60);
        }
    }
}

// ---- workbook ------------------------------------------------------------------------------------------------

std::expected<SsgaHoldings, MarketError> parse(const std::vector<std::uint8_t>& bytes) {
    return parse_ssga_holdings_xlsx(bytes);
}

// Runs the full path: rows become an archive in memory, which is then unpacked and parsed like a
// downloaded file. The options replace or omit single parts.
std::expected<SsgaHoldings, MarketError> parse_rows(const std::vector<XlsxRow>& rows,
                                                    const fakes::XlsxOptions& options = {}) {
    return parse(fakes::build_xlsx(rows, options));
}

// The rows are three label rows, the header in sheet row 5 and one row per holding from row 6. Row
// 4 is absent, so the header is at index 3 of the vector.
std::vector<XlsxRow> default_rows(std::size_t n = 3) { return fakes::spy_sheet_rows(fakes::sample_holdings(n)); }

TEST(EtfSsgaWorkbook, ReadsTopTenHoldingsWithEveryCompressionMethod) {
    for (ZipMethod method : {ZipMethod::stored, ZipMethod::deflate, ZipMethod::bzip2, ZipMethod::xz, ZipMethod::zstd}) {
        SCOPED_TRACE(static_cast<int>(method));
        // Twelve holdings fill rows 6 to 17, two more than are returned. The edits below cover
        // separators, a percent sign, padding and a hyphen for a missing identifier.
        auto rows = fakes::spy_sheet_rows(fakes::sample_holdings(12));
        *fakes::find_cell(rows, "G6") = "1,234,567";
        *fakes::find_cell(rows, "E6") = "7.95%";
        *fakes::find_cell(rows, "C6") = " 12345 ";
        *fakes::find_cell(rows, "C7") = "-";
        *fakes::find_cell(rows, "H8") = " USD ";
        // These cells repeat references already in row 17 and replace the earlier values. The bad
        // weight would fail the whole file if that row were read.
        rows.back().push_back({"A17", "Replaced"});
        rows.back().push_back({"E17", "not a weight"});  // the 12th holding is never examined
        auto got = parse_rows(rows, {.method = method});
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(got->as_of, "2025-12-12");
        ASSERT_EQ(got->holdings.size(), 10u);
        const EtfHolding& first = got->holdings[0];
        EXPECT_EQ(first.rank, 1u);
        EXPECT_EQ(first.name, "Holding 1");
        EXPECT_EQ(first.symbol, "T1");
        EXPECT_EQ(first.identifier, "12345");
        EXPECT_EQ(first.weight_percent, 7.95);
        EXPECT_EQ(first.shares, 1234567.0);
        // The sheet has no market value, so the field stays empty instead of being calculated.
        EXPECT_EQ(first.market_value, std::nullopt);
        EXPECT_EQ(first.currency, "USD");
        // The hyphen written to C7 means no identifier; the holding itself stays valid.
        EXPECT_EQ(got->holdings[1].identifier, std::nullopt);
        EXPECT_EQ(got->holdings[9].rank, 10u);
        EXPECT_EQ(got->holdings[9].name, "Holding 10");
    }
}

TEST(EtfSsgaWorkbook, LayoutChecksInOrder) {
    struct Case {
        const char* what;
        const char* ref;   // cell to change (nullptr: none)
        const char* text;  // new text (nullptr: remove the cell)
        std::string error;
    };
    // Each case breaks one cell of a valid sheet. Row 7 is the second holding, which shows that
    // row rules go beyond the first. The ticker in B2 must match without trimming or case folding,
    // and the date needs "As of" with exactly one space. Weights stop at 100, so 100.01 is just
    // outside, and a hyphen is not accepted where a number is required.
    const std::vector<Case> cases{
        {"lower-case ticker", "B2", "spy", "SSGA持仓文件ticker不是SPY"},
        {"padded ticker", "B2", " SPY", "SSGA持仓文件ticker不是SPY"},
        {"other fund", "B2", "IVV", "SSGA持仓文件ticker不是SPY"},
        {"no B2", "B2", nullptr, "SSGA持仓文件ticker不是SPY"},
        {"no header", "A5", nullptr, "SSGA持仓表头缺失"},
        {"unit change", "E5", "Weight (%)", "SSGA持仓表头或单位发生变化"},
        {"renamed header", "G5", "Shares", "SSGA持仓表头或单位发生变化"},
        {"header cell missing", "H5", nullptr, "SSGA持仓表头或单位发生变化"},
        {"lower-case as of", "B3", "as of 12-Dec-2025", "SSGA持仓日期缺失"},
        {"colon", "B3", "As of: 12-Dec-2025", "SSGA持仓日期缺失"},
        {"two spaces", "B3", "As of  12-Dec-2025", "SSGA持仓日期缺失"},
        {"blank date", "B3", "As of 12 Dec 2025", "SSGA持仓日期缺失"},
        {"impossible date", "B3", "As of 31-Feb-2025", "SSGA持仓日期缺失"},
        {"no date", "B3", nullptr, "SSGA持仓日期缺失"},
        {"weight above 100", "E7", "100.01", "SSGA持仓权重无效"},
        {"weight hyphen", "E7", "-", "SSGA持仓权重无效"},
        {"weight missing", "E7", nullptr, "SSGA持仓权重无效"},
        {"negative shares", "G7", "-5", "SSGA持仓核心字段或币种无效"},
        {"shares hyphen", "G7", "-", "SSGA持仓核心字段或币种无效"},
        {"ticker hyphen", "B7", "-", "SSGA持仓核心字段或币种无效"},
        {"ticker missing", "B7", nullptr, "SSGA持仓核心字段或币种无效"},
        {"currency case", "H7", "usd", "SSGA持仓核心字段或币种无效"},
        {"currency other", "H7", "EUR", "SSGA持仓核心字段或币种无效"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rows = default_rows();
        for (auto& row : rows) {
            for (auto it = row.begin(); it != row.end(); ++it) {
                if (it->first != c.ref) continue;
                if (c.text) {
                    it->second = c.text;
                } else {
                    // The erase invalidates the iterator, so the break that follows must leave the
                    // loop before it is advanced.
                    row.erase(it);
                }
                break;
            }
        }
        auto got = parse_rows(rows);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), schema(c.error));
    }
    // The first broken rule in the order ticker, header, date, rows decides.
    auto rows = default_rows();
    *fakes::find_cell(rows, "B2") = "IVV";
    *fakes::find_cell(rows, "E5") = "Weight (%)";
    *fakes::find_cell(rows, "B3") = "bad";
    // Ticker, header and date are all broken here, and the ticker error has to come back.
    EXPECT_EQ(parse_rows(rows).error(), schema("SSGA持仓文件ticker不是SPY"));
}

TEST(EtfSsgaWorkbook, AcceptedVariants) {
    auto rows = default_rows();
    rows[3].push_back({"I5", "Extra"});     // further header cells are allowed
    *fakes::find_cell(rows, "E6") = "100";  // both weight bounds are inside
    *fakes::find_cell(rows, "E7") = "0";
    *fakes::find_cell(rows, "B3") = "As of 5-jan-2026";
    auto got = parse_rows(rows);
    ASSERT_TRUE(got) << got.error().display();
    // The month is read without regard to case, and the one-digit day is padded to two.
    EXPECT_EQ(got->as_of, "2026-01-05");
    EXPECT_EQ(got->holdings.size(), 3u);
    EXPECT_EQ(got->holdings[0].weight_percent, 100.0);
}

TEST(EtfSsgaWorkbook, OnlyRowsBelowTheHeaderAreHoldings) {
    // The labels in A1 to A3 have no weight; a would-be holding above the header is ignored as well.
    auto rows = default_rows(2);
    // Index 3 is the header, so this lands just above it as sheet row 4. The row is a complete
    // holding; if it counted, there would be three and it would have rank 1.
    rows.insert(rows.begin() + 3, XlsxRow{{"A4", "Above"}, {"B4", "ABV"}, {"E4", "5"}, {"G4", "10"}, {"H4", "USD"}});
    auto got = parse_rows(rows);
    ASSERT_TRUE(got) << got.error().display();
    ASSERT_EQ(got->holdings.size(), 2u);
    EXPECT_EQ(got->holdings[0].name, "Holding 1");
    EXPECT_EQ(got->holdings[0].rank, 1u);

    // Below the header: a repeated header row and rows with an empty name are skipped; the first invalid named row
    // fails.
    rows = default_rows(0);
    rows.push_back({{"A6", "Name"}, {"E6", "Weight"}});
    rows.push_back({{"A7", " "}, {"B7", "X"}, {"E7", "3"}, {"G7", "1"}, {"H7", "USD"}});
    // With no cell in column A the row counts as unnamed and is skipped before its bad weight is
    // read.
    rows.push_back({{"B8", "Y"}, {"E8", "bad"}});
    rows.push_back({{"A9", "Real"}, {"B9", "R"}, {"E9", "4.5"}, {"G9", "12"}, {"H9", "USD"}});
    got = parse_rows(rows);
    ASSERT_TRUE(got) << got.error().display();
    ASSERT_EQ(got->holdings.size(), 1u);
    EXPECT_EQ(got->holdings[0].name, "Real");
    // The rank counts accepted holdings and not sheet rows, so the one in row 9 is first.
    EXPECT_EQ(got->holdings[0].rank, 1u);
    // A named row without a usable weight fails the whole file, even though a valid holding was
    // already found above it.
    rows.push_back({{"A10", "Cash"}, {"E10", "-"}});
    EXPECT_EQ(parse_rows(rows).error(), schema("SSGA持仓权重无效"));
}

TEST(EtfSsgaWorkbook, NoHoldingIsSourceEmpty) {
    auto rows = default_rows(0);
    // The row has a ticker and a weight but no name, so it is skipped. The layout is intact and no
    // holding remains, which is a different error from a changed layout.
    rows.push_back({{"B7", "ORPHAN"}, {"E7", "1"}});
    EXPECT_EQ(parse_rows(rows).error(), MarketError::source_empty());
}

TEST(EtfSsgaWorkbook, ArchiveAndEntryFailures) {
    const auto rows = default_rows();
    // The target names the same sheet with a leading slash and is refused all the same, so the
    // relationship has to be written in the expected form.
    EXPECT_EQ(parse_rows(rows, {.rels_xml = "<Relationships><Relationship Target=\"/xl/worksheets/sheet1.xml\"/>"
                                            "</Relationships>"})
                  .error(),
              schema("SSGA XLSX工作表关系异常"));
    // The workbook part needs a sheets element, though an empty one is enough, as the next check
    // shows.
    EXPECT_EQ(parse_rows(rows, {.workbook_xml = "<workbook><bookViews/></workbook>"}).error(),
              schema("SSGA XLSX工作表关系异常"));
    EXPECT_TRUE(parse_rows(rows, {.workbook_xml = "<workbook><sheets></sheets></workbook>"}));
    EXPECT_EQ(parse_rows(rows, {.omit = {"xl/sharedStrings.xml"}}).error(),
              schema("SSGA XLSX缺少xl/sharedStrings.xml: entry not found"));
    EXPECT_EQ(parse_rows(rows, {.omit = {"xl/workbook.xml"}}).error(),
              schema("SSGA XLSX缺少xl/workbook.xml: entry not found"));
    // The sheet still refers to shared strings, so getting the count error rather than the index
    // error shows that the count is checked first.
    EXPECT_EQ(parse_rows(rows, {.shared_strings_xml = "<sst count=\"0\"></sst>"}).error(),
              schema("SSGA XLSX共享字符串数量异常"));
    const std::vector<std::uint8_t> junk(500, 'x');
    auto got = parse(junk);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), schema("SSGA XLSX无法解压: not a ZIP archive: end of central directory not found"));
    // The offset is counted from zero in the unpacked part: 5 bytes for the row tag, 10 for the
    // cell tag and 3 for the value tag put the bad byte at 18.
    EXPECT_EQ(parse_rows(rows, {.sheet_xml = "<row><c r=\"A1\"><v>\xFF</v></c></row>"}).error(),
              schema("SSGA XLSX读取xl/worksheets/sheet1.xml失败: invalid UTF-8 byte at offset 18"));

    // The worksheet read by the XML readers reports their messages.
    EXPECT_EQ(parse_rows(rows, {.sheet_xml = "<row><c r=\"A1\" t=\"s\"><v>9999</v></c></row>"}).error(),
              schema("SSGA XLSX共享字符串索引越界"));
}

TEST(EtfSsgaWorkbook, SharedStringCountBounds) {
    const auto rows = default_rows();
    // The default sheet's cells use indexes of the writer's own table; keep them valid by putting its strings first.
    const auto [own, sheet] = fakes::xlsx_parts(rows);
    // Takes the items alone, from the first "<si>" up to the closing "</sst>", so that more can be
    // appended behind them.
    const std::string own_items = own.substr(own.find("<si>"), own.rfind("</sst>") - own.find("<si>"));
    const std::size_t own_count = parse_xlsx_shared_strings(own).size();
    // Padding fills the table to exactly 10000 items, the highest accepted count; the next check
    // adds one more and fails.
    EXPECT_TRUE(parse_rows(
        rows, {.shared_strings_xml = "<sst>" + own_items + repeat("<si><t>x</t></si>", 10000 - own_count) + "</sst>"}));
    EXPECT_EQ(parse_rows(rows, {.shared_strings_xml =
                                    "<sst>" + own_items + repeat("<si><t>x</t></si>", 10001 - own_count) + "</sst>"})
                  .error(),
              schema("SSGA XLSX共享字符串数量异常"));
}

TEST(EtfSsgaWorkbook, EntrySizeCaps) {
    const auto rows = default_rows();
    const auto [sst, sheet] = fakes::xlsx_parts(rows);
    const std::string too_large = "SSGA XLSX解压后xl/worksheets/sheet1.xml超过2097152字节";
    // Swaps the sheet part for the given text. A declared size, when given, goes into the entry in
    // place of the real one, so that the two can disagree.
    auto workbook_with_sheet = [&](const std::string& sheet_text, std::optional<std::uint64_t> declared,
                                   ZipMethod method = ZipMethod::deflate) {
        // The default sheet is left out first; otherwise the archive would hold two entries with
        // the same name.
        fakes::XlsxOptions options{.omit = {"xl/worksheets/sheet1.xml"}};
        options.extra.push_back(
            {.name = "xl/worksheets/sheet1.xml", .data = sheet_text, .method = method, .declared_size = declared});
        return parse_rows(rows, options);
    };
    // Padding after the sheet data keeps the XML readable; exactly the cap passes both tests.
    const std::string exact = sheet + std::string(SSGA_XLSX_MAX_BYTES - sheet.size(), ' ');
    EXPECT_TRUE(workbook_with_sheet(exact, std::nullopt));
    const std::string over = exact + " ";
    // Refused by the declared size before anything is decompressed (the stored data is not even valid).
    EXPECT_EQ(workbook_with_sheet("tiny", SSGA_XLSX_MAX_BYTES + 1).error(), MarketError::source_unavailable(too_large));
    // A bomb that understates its size fails as its data passes the declared size.
    for (ZipMethod method : {ZipMethod::deflate, ZipMethod::bzip2, ZipMethod::zstd}) {
        // The data is over 20 MiB but declares 4096 bytes, so it passes the check on the declared
        // size and must be stopped while unpacking. The mismatch is a schema error, unlike the
        // size cap.
        EXPECT_EQ(workbook_with_sheet(over + std::string(20u << 20, ' '), 4096, method).error(),
                  schema("SSGA XLSX读取xl/worksheets/sheet1.xml失败: entry size mismatch: more than 4096 bytes, 4096 "
                         "declared"));
    }
    // Here the size is honest and one byte over the cap, which gives the same error as the false
    // declaration above.
    EXPECT_EQ(workbook_with_sheet(over, std::nullopt).error(), MarketError::source_unavailable(too_large));
    // An entry of exactly the cap that ends inside a multi-byte character fails the UTF-8 check.
    const std::string split = exact.substr(0, SSGA_XLSX_MAX_BYTES - 2) + std::string("日").substr(0, 2);
    auto got = workbook_with_sheet(split, std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              schema("SSGA XLSX读取xl/worksheets/sheet1.xml失败: truncated UTF-8 sequence at offset 2097150"));
}

}  // namespace
}  // namespace tw::market::etf
