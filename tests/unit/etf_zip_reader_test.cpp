/*
 * Builds small ZIP archives in memory with fakes::build_zip and checks what ZipArchive makes of
 * them. The usual path is read_all, which opens the archive, finds an entry, opens its stream and
 * reads up to a limit, and stops at the first stage that fails with that stage's name before the
 * error text. The expected strings therefore pin both the message and the stage that raised it.
 * Tests on layout and on damaged archives also call ZipArchive directly, and sample_text supplies
 * repeatable data that compresses but is not uniform.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/xlsx_writer.hpp"
#include "util/zip_reader.hpp"

namespace tw {
namespace {

using util::ZipArchive;
using util::ZipMethod;

// Copies by iterator range, so zero bytes in an entry are kept and the result can be compared with
// the packed string.
std::string text_of(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Returns the entry's text, or the error prefixed with open, find, stream or read. The default
// limit of 1 << 26 is 64 MiB, well above the largest entry built here (8 MiB), so tests that leave
// it out are not cut off by it.
std::expected<std::string, std::string> read_all(const std::vector<std::uint8_t>& zip, const std::string& name,
                                                 std::size_t limit = 1 << 26) {
    auto archive = ZipArchive::open(zip);
    if (!archive) return std::unexpected("open: " + archive.error());
    auto entry = archive->find(name);
    if (!entry) return std::unexpected("find: " + entry.error());
    // The first star unwraps the expected value, the second follows the pointer-like handle inside
    // it to the entry.
    auto stream = archive->open_stream(**entry);
    if (!stream) return std::unexpected("stream: " + stream.error());
    auto bytes = stream->read_up_to(limit);
    if (!bytes) return std::unexpected("read: " + bytes.error());
    return text_of(*bytes);
}

// Gives exactly n characters of row tags with pseudo-random numbers. The seed is fixed, so
// repeated runs pack the same bytes. The loop may run past n, and the resize then cuts the last
// tag short.
std::string sample_text(std::size_t n) {
    std::string s;
    s.reserve(n);
    std::uint32_t x = 12345;
    while (s.size() < n) {
        // Unsigned arithmetic wraps at 32 bits, which is well defined. From 12345 the first step
        // gives 3554416254, so the text begins with row number 254.
        x = x * 1103515245u + 12345u;
        s += "<row r=\"" + std::to_string(x % 1000) + "\">";
    }
    s.resize(n);
    return s;
}

// Tests that need a compressed payload list the other four themselves, because stored data neither
// shrinks nor passes through a decoder.
constexpr ZipMethod ALL_METHODS[] = {ZipMethod::stored, ZipMethod::deflate, ZipMethod::bzip2, ZipMethod::xz,
                                     ZipMethod::zstd};

// Runs the five methods in both the plain and the ZIP64 layout, each with a short, a large and an
// empty entry in one archive, so finding the later entries depends on the offsets being right.
TEST(EtfZipReader, EveryMethodRoundTripsSmallLargeAndEmptyEntries) {
    for (bool zip64 : {false, true}) {
        for (ZipMethod method : ALL_METHODS) {
            SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(method) << " zip64 " << zip64);
            // 300,000 bytes is several times deflate's 32 KiB window, so the output cannot come
            // from a single window's worth of data.
            const std::string large = sample_text(300'000);
            const auto zip = fakes::build_zip({{.name = "a.txt", .data = "hello", .method = method},
                                               {.name = "big/x.xml", .data = large, .method = method},
                                               {.name = "empty", .data = "", .method = method}},
                                              zip64);
            auto archive = ZipArchive::open(zip);
            ASSERT_TRUE(archive) << archive.error();
            ASSERT_EQ(archive->entries().size(), 3u);
            // The size comes from the entry record, before anything is decompressed.
            EXPECT_EQ(archive->find("big/x.xml").value()->uncompressed_size, large.size());
            // The "?" stands in for a failure, so an error shows as a mismatch instead of a throw.
            // For the empty entry it also keeps a failed read apart from a correct empty result.
            EXPECT_EQ(read_all(zip, "a.txt").value_or("?"), "hello");
            EXPECT_EQ(read_all(zip, "big/x.xml").value_or("?"), large);
            EXPECT_EQ(read_all(zip, "empty").value_or("?"), "");
        }
    }
}

TEST(EtfZipReader, EntriesAreFoundByExactName) {
    const auto zip =
        fakes::build_zip({{.name = "xl/workbook.xml", .data = "w"}, {.name = "XL/Workbook.xml", .data = "W"}});
    auto archive = ZipArchive::open(zip);
    ASSERT_TRUE(archive);
    EXPECT_EQ(read_all(zip, "XL/Workbook.xml").value(), "W");
    EXPECT_EQ(read_all(zip, "xl/workbook.xml").value(), "w");
    // Near misses that a lenient lookup might accept: extension left off, leading slash, trailing
    // space, and the empty name.
    for (const char* name : {"xl/workbook", "/xl/workbook.xml", "xl/workbook.xml ", ""}) {
        auto found = archive->find(name);
        ASSERT_FALSE(found) << name;
        EXPECT_EQ(found.error(), "entry not found");
    }
}

// One bad entry does not make the archive unreadable: it opens, and the refusal comes when that
// entry is used. Encryption is refused by find, an unknown method later by open_stream, as the
// prefixes show.
TEST(EtfZipReader, RefusesEncryptedAndUnknownMethods) {
    const auto zip = fakes::build_zip({{.name = "locked", .data = "x", .method = ZipMethod::stored, .flags = 1},
                                       {.name = "aes", .data = "x", .method_number = 99},
                                       {.name = "lzma", .data = "x", .method_number = 14}});
    EXPECT_EQ(read_all(zip, "locked").error(), "find: entry is encrypted");
    EXPECT_EQ(read_all(zip, "aes").error(), "stream: unsupported compression method 99");
    EXPECT_EQ(read_all(zip, "lzma").error(), "stream: unsupported compression method 14");
}

TEST(EtfZipReader, ChecksCrcAndDeclaredSize) {
    for (ZipMethod method : ALL_METHODS) {
        SCOPED_TRACE(static_cast<int>(method));
        const std::string data = sample_text(5000);
        const auto bad_crc = fakes::build_zip({{.name = "e", .data = data, .method = method, .crc32 = 0xDEADBEEF}});
        // Size and data are right here, so the checksum is the one thing that can fail.
        EXPECT_EQ(read_all(bad_crc, "e").error(), "read: CRC-32 mismatch");
        const auto over = fakes::build_zip({{.name = "e", .data = data, .method = method, .declared_size = 6000}});
        // The stream ends 1000 bytes short of the declared size, so the actual total can be named.
        // In the understated cases below reading stops early, and the text can say no more than
        // "more than".
        EXPECT_EQ(read_all(over, "e").error(), "read: entry size mismatch: 5000 bytes, 6000 declared");
        // An understated size fails as soon as the data passes it, whatever limit the reader has.
        const auto under = fakes::build_zip({{.name = "e", .data = data, .method = method, .declared_size = 10}});
        EXPECT_EQ(read_all(under, "e").error(), "read: entry size mismatch: more than 10 bytes, 10 declared");
        // A limit of 1000 lies between the declared 10 and the real 5000 bytes. The read must
        // still fail and not hand back 1000 bytes as if they were good.
        EXPECT_EQ(read_all(under, "e", 1000).error(), "read: entry size mismatch: more than 10 bytes, 10 declared");
        const auto empty = fakes::build_zip({{.name = "e", .data = data, .method = method, .declared_size = 0}});
        // A declared size of zero is taken literally, not as "unknown", so the first byte of data
        // breaks it.
        EXPECT_EQ(read_all(empty, "e").error(), "read: entry size mismatch: more than 0 bytes, 0 declared");
        // Exactly the declared size still passes when the reader's limit is that size.
        const auto exact = fakes::build_zip({{.name = "e", .data = data, .method = method}});
        EXPECT_EQ(read_all(exact, "e", 5000).value(), data);
    }
}

TEST(EtfZipReader, ABombIsStoppedAtItsDeclaredSize) {
    const std::string zeros(8u << 20, '\0');
    for (ZipMethod method : {ZipMethod::deflate, ZipMethod::bzip2, ZipMethod::xz, ZipMethod::zstd}) {
        const auto zip = fakes::build_zip({{.name = "bomb", .data = zeros, .method = method, .declared_size = 100}});
        // 8 MiB of zeros must pack to under 1 MiB, or the entry would not expand enough to test
        // anything.
        EXPECT_LT(zip.size(), 1u << 20);
        auto got = read_all(zip, "bomb", 2'097'153);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "read: entry size mismatch: more than 100 bytes, 100 declared");
    }
    // Declared as large as it is, the caller's limit stops it.
    const auto honest = fakes::build_zip({{.name = "bomb", .data = zeros, .method = ZipMethod::deflate}});
    auto got = read_all(honest, "bomb", 2'097'153);
    ASSERT_TRUE(got) << got.error();
    // Reaching the limit is a success that returns exactly that many bytes, with no error to tell
    // it from a complete entry. A caller that accepts at most 2 MiB can ask for one byte more, as
    // here, and check the size.
    EXPECT_EQ(got->size(), 2'097'153u);
}

TEST(EtfZipReader, CorruptOrTruncatedStreamsFailWithText) {
    for (ZipMethod method : {ZipMethod::deflate, ZipMethod::bzip2, ZipMethod::xz, ZipMethod::zstd}) {
        SCOPED_TRACE(static_cast<int>(method));
        const std::string data = sample_text(20000);
        const std::string packed = fakes::compress(method, data);
        // Stored bytes under a compressed method number: the decoder sees half a stream, then garbage.
        const auto truncated = fakes::build_zip({{.name = "e",
                                                  .data = packed.substr(0, packed.size() / 2),
                                                  .method_number = static_cast<std::uint16_t>(method),
                                                  .declared_size = data.size()}});
        auto got = read_all(truncated, "e");
        ASSERT_FALSE(got);
        // The prefix proves that opening, finding and starting the stream all worked and that the
        // decoder met the damage.
        EXPECT_NE(got.error().find("read: "), std::string::npos) << got.error();
        std::string garbage = packed;
        // Starts at index 0, so the stream's first byte is damaged too. XOR with a nonzero value
        // changes each byte it touches.
        for (std::size_t i = 0; i < garbage.size(); i += 7) garbage[i] = static_cast<char>(garbage[i] ^ 0x5A);
        const auto corrupt = fakes::build_zip({{.name = "e",
                                                .data = garbage,
                                                .method_number = static_cast<std::uint16_t>(method),
                                                .declared_size = data.size()}});
        // Just the failure is required, since a method may notice the damage when the stream opens
        // or while reading.
        EXPECT_FALSE(read_all(corrupt, "e"));
    }
}

// A damaged archive may be refused at open or may still open. In the first case the error must be
// non-empty ASCII, in the second its entries must be readable to an end, whatever the result.
TEST(EtfZipReader, MalformedArchivesAreRefusedWithoutReadingOutOfBounds) {
    const auto good = fakes::build_zip({{.name = "xl/a.xml", .data = sample_text(3000)}, {.name = "b", .data = "bb"}});
    ASSERT_TRUE(ZipArchive::open(good));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"not a zip", std::vector<std::uint8_t>(100, 'x')});
    // The last 21 bytes of a 22-byte end record: its signature has lost the first byte.
    cases.push_back({"only the end record cut", std::vector<std::uint8_t>(good.end() - 21, good.end())});
    // Returns a patched copy and leaves good untouched for the later cases. The value is written
    // low byte first, as ZIP stores it: 0xFFFFFF00 becomes 00 FF FF FF.
    auto patch32 = [&](std::size_t at, std::uint32_t v) {
        auto b = good;
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        return b;
    };
    // The end record is 22 bytes when the archive has no trailing comment. The offsets used below,
    // 8, 10, 12 and 16, count from here.
    const std::size_t eocd = good.size() - 22;
    cases.push_back({"cd offset past the end", patch32(eocd + 16, 0xFFFFFF00u)});
    cases.push_back({"cd size past the end", patch32(eocd + 12, 0x7FFFFFFFu)});
    {
        auto b = good;
        // Both count fields get the same low byte so that they agree with each other, and the
        // claim of 255 entries clashes with the directory alone.
        b[eocd + 10] = 0xFF;  // entry count larger than the directory
        b[eocd + 8] = 0xFF;
        cases.push_back({"entry count", b});
    }
    // The cuts take one byte off the end record, the whole record plus 8 bytes before it, half the
    // archive, and all but the first ten bytes.
    for (std::size_t cut : {good.size() - 1, good.size() - 30, good.size() / 2, std::size_t{10}}) {
        cases.push_back({"prefix", std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(cut))});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto archive = ZipArchive::open(c.bytes);
        if (!archive) {
            EXPECT_FALSE(archive.error().empty());
            // The cast matters where char is signed: a byte above 0x7F would be negative there and
            // slip under the bound.
            for (char ch : archive.error()) EXPECT_LT(static_cast<unsigned char>(ch), 0x80);
            continue;
        }
        for (const auto& e : archive->entries()) {
            auto stream = archive->open_stream(e);
            if (stream) (void)stream->read_up_to(1 << 20);
        }
    }
    // A central directory entry whose local header offset points outside the archive.
    auto archive = ZipArchive::open(good);
    ASSERT_TRUE(archive);
    // Works on a copy of the entry, so the archive's own list stays as it was read.
    util::ZipEntry moved = *archive->find("b").value();
    // Four bytes before the end there is no room for a local header, whose fixed part alone is 30
    // bytes.
    moved.local_header_offset = good.size() - 4;
    EXPECT_EQ(archive->open_stream(moved).error(), "invalid local file header");
    // A real header sits at offset 0, so the header check passes and the data range is tested: a
    // header followed by as many bytes as the whole archive must run past the end.
    moved.local_header_offset = 0;
    moved.compressed_size = good.size();
    EXPECT_EQ(archive->open_stream(moved).error(), "entry data lies outside the archive");
}

}  // namespace
}  // namespace tw
