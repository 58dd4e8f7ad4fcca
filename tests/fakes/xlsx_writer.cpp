/*
 * Turns rows of cells into a spreadsheet archive held in memory. xlsx_parts writes the worksheet
 * and shared-strings XML, build_xlsx adds the fixed package parts and applies the options, and
 * build_zip compresses the entries and lays out the archive bytes. A caller can step in between
 * the stages: change rows before they are written, replace an entry's text, or give build_zip
 * headers that disagree with the data. Nothing is kept between calls, and a failed compression
 * throws std::runtime_error.
 */
#include "fakes/xlsx_writer.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace tw::fakes {

namespace {

// The put functions write the low byte first, as ZIP headers need: put32 of 0x04034b50 gives the
// bytes 50 4b 03 04. Higher bits are dropped without an error, so a value too large for its field
// is cut.
void put16(std::vector<std::uint8_t>& out, std::uint64_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void put32(std::vector<std::uint8_t>& out, std::uint64_t v) {
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    put32(out, v & 0xFFFFFFFFu);
    put32(out, v >> 32);
}
void put_bytes(std::vector<std::uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Decides the cell type in xlsx_parts. "-0.25", ".5" and "5." pass; "", "-", "+1", "1,000" and
// "1e5" do not, and so become shared strings.
bool plain_number(const std::string& s) {
    if (s.empty()) return false;
    bool digit = false;
    bool point = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else if (c == '-' && i == 0) {
        } else {
            return false;
        }
    }
    return digit;
}

std::string row_number(const std::string& ref) {
    std::string digits;
    for (char c : ref)
        if (c >= '0' && c <= '9') digits.push_back(c);
    return digits;
}

}  // namespace

std::string compress(util::ZipMethod method, const std::string& data) {
    switch (method) {
        case util::ZipMethod::stored:
            return data;
        case util::ZipMethod::deflate: {
            z_stream z{};
            // Negative window bits ask zlib for raw deflate without its header and checksum, the
            // form a ZIP entry holds.
            if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                throw std::runtime_error("deflateInit2");
            std::string out(deflateBound(&z, data.size()) + 16, '\0');
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
            z.avail_in = static_cast<uInt>(data.size());
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
            out.resize(z.total_out);
            deflateEnd(&z);
            return out;
        }
        case util::ZipMethod::bzip2: {
            // Room for data that does not shrink: its size plus 1% and 600 bytes, so 1610 for 1000
            // bytes. The call then replaces len with the packed size, to which the string is cut.
            unsigned len = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
            std::string out(len, '\0');
            if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()),
                                         static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK)
                throw std::runtime_error("bzip2");
            out.resize(len);
            return out;
        }
        case util::ZipMethod::xz: {
            std::string out(lzma_stream_buffer_bound(data.size()), '\0');
            std::size_t pos = 0;
            if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                        reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                        reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
                throw std::runtime_error("xz");
            out.resize(pos);
            return out;
        }
        case util::ZipMethod::zstd: {
            std::string out(ZSTD_compressBound(data.size()), '\0');
            const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
            // Size and error code come back in the same value, so it must be tested before it
            // serves as a length.
            if (ZSTD_isError(n)) throw std::runtime_error("zstd");
            out.resize(n);
            return out;
        }
    }
    throw std::runtime_error("method");
}

// One pass fills both buffers: local headers and data go to out, directory records to central,
// which is appended once the last entry is placed.
std::vector<std::uint8_t> build_zip(const std::vector<ZipSpec>& entries, bool zip64) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> central;
    for (const ZipSpec& e : entries) {
        // With method_number set, the headers name that method while the bytes stay unpacked, so
        // the two need not agree.
        const std::string packed = e.method_number ? e.data : compress(e.method, e.data);
        const std::uint16_t method = e.method_number.value_or(static_cast<std::uint16_t>(e.method));
        // The checksum covers the unpacked data, as the format asks. A given crc32 replaces it in
        // both headers, and declared_size does the same for the unpacked size.
        const std::uint32_t crc = e.crc32.value_or(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
        const std::uint64_t usize = e.declared_size.value_or(e.data.size());
        const std::uint64_t csize = packed.size();
        const std::uint64_t offset = out.size();

        std::vector<std::uint8_t> extra;
        if (zip64) {
            // ZIP64 extra field: its tag, then the payload length of 24 for three 64-bit values,
            // in the order the format fixes: unpacked size, packed size, header offset.
            put16(extra, 0x0001);
            put16(extra, 24);
            put64(extra, usize);
            put64(extra, csize);
            put64(extra, offset);
        }
        // All bits set in a 32-bit field tells the reader to take the value from the ZIP64 field.
        const std::uint64_t u32 = zip64 ? 0xFFFFFFFFu : usize;
        const std::uint64_t c32 = zip64 ? 0xFFFFFFFFu : csize;
        const std::uint64_t o32 = zip64 ? 0xFFFFFFFFu : offset;

        put32(out, 0x04034b50);
        put16(out, zip64 ? 45 : 20);
        put16(out, e.flags);
        put16(out, method);
        put16(out, 0);
        // The DOS date of 1 January 1980: year 0, month 1 shifted left by 5, day 1, so 32 + 1 =
        // 0x21. A zero here would be month 0 and day 0, which is no date.
        put16(out, 0x21);
        put32(out, crc);
        put32(out, zip64 ? 0xFFFFFFFFu : csize);
        put32(out, zip64 ? 0xFFFFFFFFu : usize);
        put16(out, e.name.size());
        put16(out, 0);
        put_bytes(out, e.name);
        put_bytes(out, packed);

        put32(central, 0x02014b50);
        put16(central, zip64 ? 45 : 20);
        put16(central, zip64 ? 45 : 20);
        put16(central, e.flags);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, c32);
        put32(central, u32);
        put16(central, e.name.size());
        put16(central, extra.size());
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, o32);
        put_bytes(central, e.name);
        central.insert(central.end(), extra.begin(), extra.end());
    }
    const std::uint64_t cd_offset = out.size();
    out.insert(out.end(), central.begin(), central.end());
    if (zip64) {
        const std::uint64_t z64 = out.size();
        put32(out, 0x06064b50);
        // Counts the bytes of the record after this field: 2 + 2 + 4 + 4 + four times 8 = 44. A
        // field added below would change it.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries.size());
        put64(out, entries.size());
        put64(out, central.size());
        put64(out, cd_offset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, z64);
        put32(out, 1);
    }
    // The classic end record comes last even with zip64; its counts, size and offset are then
    // filled with ones, which send the reader to the ZIP64 record.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, zip64 ? 0xFFFF : entries.size());
    put16(out, zip64 ? 0xFFFF : entries.size());
    put32(out, zip64 ? 0xFFFFFFFFu : central.size());
    put32(out, zip64 ? 0xFFFFFFFFu : cd_offset);
    put16(out, 0);
    return out;
}

std::vector<XlsxHolding> sample_holdings(std::size_t count) {
    std::vector<XlsxHolding> out;
    for (std::size_t i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        // Weights fall by 0.25 a step and are printed with six decimals: "9.750000" for the first,
        // "7.000000" for the twelfth, zero at the fortieth. Weights and shares read as plain
        // numbers, so they become numeric cells.
        out.push_back({"Holding " + n, "T" + n, "ID" + n, "S" + n, std::to_string(10.0 - static_cast<double>(i) * 0.25),
                       "Sector", std::to_string(1000 * i), "USD"});
    }
    return out;
}

std::vector<XlsxRow> spy_sheet_rows(const std::vector<XlsxHolding>& holdings, std::string ticker, std::string as_of) {
    std::vector<XlsxRow> rows;
    // \xC2\xAE is the registered sign in UTF-8, and the space after it ends the hex escape. The &
    // stays raw here, since xlsx_parts escapes it.
    rows.push_back({{"A1", "Fund Name:"}, {"B1", "SPDR\xC2\xAE S&P 500\xC2\xAE ETF Trust"}});
    rows.push_back({{"A2", "Ticker Symbol:"}, {"B2", std::move(ticker)}});
    rows.push_back({{"A3", "Holdings:"}, {"B3", std::move(as_of)}});
    // Row 4 is absent, not empty: the gap shows only in the references, from which xlsx_parts
    // takes the row numbers.
    rows.push_back({{"A5", "Name"},
                    {"B5", "Ticker"},
                    {"C5", "Identifier"},
                    {"D5", "SEDOL"},
                    {"E5", "Weight"},
                    {"F5", "Sector"},
                    {"G5", "Shares Held"},
                    {"H5", "Local Currency"}});
    std::size_t r = 6;
    for (const XlsxHolding& h : holdings) {
        const std::string n = std::to_string(r++);
        rows.push_back({{"A" + n, h.name},
                        {"B" + n, h.ticker},
                        {"C" + n, h.identifier},
                        {"D" + n, h.sedol},
                        {"E" + n, h.weight},
                        {"F" + n, h.sector},
                        {"G" + n, h.shares},
                        {"H" + n, h.currency}});
    }
    return rows;
}

// The pointer leads into rows, so writing through it changes the cell that xlsx_parts later sees.
// Adding or removing rows or cells can invalidate it.
std::string* find_cell(std::vector<XlsxRow>& rows, const std::string& ref) {
    for (XlsxRow& row : rows)
        for (auto& [r, text] : row)
            if (r == ref) return &text;
    return nullptr;
}

std::pair<std::string, std::string> xlsx_parts(const std::vector<XlsxRow>& rows) {
    std::vector<std::string> shared;
    std::map<std::string, std::size_t> index;
    std::string sheet =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><dimension ref=\"A1:H20\"/>"
        "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews><cols><col min=\"1\" max=\"8\" width=\"20\"/>"
        "</cols><sheetData>";
    for (const XlsxRow& row : rows) {
        // The number comes from the first cell, so the cells of a row must share it. An empty row
        // has no reference and is written as row 1.
        const std::string number = row.empty() ? std::string("1") : row_number(row.front().first);
        sheet += "<row r=\"" + number + "\" spans=\"1:8\">";
        for (const auto& [ref, text] : row) {
            if (plain_number(text)) {
                sheet += "<c r=\"" + ref + "\" s=\"2\"><v>" + text + "</v></c>";
            } else {
                // shared.size() is the place the text takes if it is new. For a repeated text
                // emplace keeps the first index, so the "Sector" header and the sector of each
                // sample holding point at one string.
                auto [it, added] = index.emplace(text, shared.size());
                if (added) shared.push_back(text);
                sheet += "<c r=\"" + ref + "\" s=\"1\" t=\"s\"><v>" + std::to_string(it->second) + "</v></c>";
            }
        }
        sheet += "</row>";
    }
    sheet += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\"/></worksheet>";

    std::string sst =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
        std::to_string(shared.size()) + "\" uniqueCount=\"" + std::to_string(shared.size()) + "\">";
    for (const std::string& s : shared) {
        const bool keep_space = !s.empty() && (s.front() == ' ' || s.back() == ' ');
        sst += keep_space ? "<si><t xml:space=\"preserve\">" : "<si><t>";
        sst += xml_escape(s) + "</t></si>";
    }
    sst += "</sst>";
    return {std::move(sst), std::move(sheet)};
}

std::vector<std::uint8_t> build_xlsx(const std::vector<XlsxRow>& rows, const XlsxOptions& options) {
    auto [sst, sheet] = xlsx_parts(rows);
    const std::string content_types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
    const std::string workbook =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
        "<sheet name=\"holdings\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    // rId1 must match the sheet's r:id in the workbook above; the targets are relative to the xl
    // folder.
    const std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
        "Target=\"sharedStrings.xml\"/></Relationships>";

    std::vector<ZipSpec> entries;
    auto add = [&](const std::string& name, const std::string& text) {
        // omit wins over a replacement text given for the same entry.
        if (std::find(options.omit.begin(), options.omit.end(), name) != options.omit.end()) return;
        entries.push_back({.name = name, .data = text, .method = options.method});
    };
    add("[Content_Types].xml", content_types);
    add("xl/workbook.xml", options.workbook_xml.value_or(workbook));
    add("xl/_rels/workbook.xml.rels", options.rels_xml.value_or(rels));
    add("xl/sharedStrings.xml", options.shared_strings_xml.value_or(sst));
    add("xl/worksheets/sheet1.xml", options.sheet_xml.value_or(sheet));
    // Extras skip the omit check and keep their own method and header overrides; a name that is
    // already present gives a second entry.
    entries.insert(entries.end(), options.extra.begin(), options.extra.end());
    return build_zip(entries);
}

std::vector<std::uint8_t> build_spy_workbook(std::size_t holdings, util::ZipMethod method) {
    return build_xlsx(spy_sheet_rows(sample_holdings(holdings)), {.method = method});
}

}  // namespace tw::fakes
