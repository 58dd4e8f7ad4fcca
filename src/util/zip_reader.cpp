/*
 * Reads entries out of a ZIP archive held in memory. ZipArchive::open finds the end record and
 * parses the central directory into entries; open_stream then locates the compressed region of one
 * entry and picks a decoder for its method. ZipEntryStream::read pulls bytes from that decoder and
 * holds them against the size and CRC-32 that the directory declared. The archive and the decoders
 * work on views of the caller's bytes, so that buffer must outlive them. Failures come back as
 * texts in std::expected.
 */
#include "util/zip_reader.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

namespace tw::util {

namespace {

// Signatures as le32 reads them: 0x04034b50 is stored as the bytes 50 4B 03 04, "PK" followed by 3
// and 4.
constexpr std::uint32_t SIG_LOCAL = 0x04034b50;
constexpr std::uint32_t SIG_CENTRAL = 0x02014b50;
constexpr std::uint32_t SIG_EOCD = 0x06054b50;
constexpr std::uint32_t SIG_ZIP64_LOCATOR = 0x07064b50;
constexpr std::uint32_t SIG_ZIP64_EOCD = 0x06064b50;
// Sizes of the fixed part of each record. Names, extra fields and comments follow it and are
// measured by length fields inside it.
constexpr std::size_t EOCD_SIZE = 22;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::size_t ZIP64_EOCD_SIZE = 56;
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::size_t LOCAL_SIZE = 30;
// The comment length is a 16-bit field, which limits how far back the end record can start.
constexpr std::size_t MAX_COMMENT = 0xFFFF;

// Largest chunk handed to the 32-bit length fields of zlib and libbz2.
constexpr std::size_t CHUNK_MAX = 1u << 30;

using Bytes = std::span<const std::uint8_t>;

// True when [offset, offset + length) lies inside a buffer of `size` bytes.
bool in_bounds(std::uint64_t size, std::uint64_t offset, std::uint64_t length) {
    // Subtracting after the first test avoids the overflow that offset + length could have. With
    // size 100, offset 90 and length 20, the second test compares 20 with 10 and fails.
    return offset <= size && length <= size - offset;
}

// The little-endian readers do no bounds check: the caller must have made sure that all the bytes
// from at on are inside b.
std::uint16_t le16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

std::uint32_t le32(Bytes b, std::size_t at) {
    // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a byte of 0x80 or
    // more shifted by 24 would reach the sign bit.
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint64_t le64(Bytes b, std::size_t at) {
    return static_cast<std::uint64_t>(le32(b, at)) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}

bool supported_method(std::uint16_t method) {
    // A number that matches no case leaves the switch and gives false. open_stream relies on this
    // list and its own switch naming the same methods.
    switch (static_cast<ZipMethod>(method)) {
        case ZipMethod::stored:
        case ZipMethod::deflate:
        case ZipMethod::bzip2:
        case ZipMethod::zstd:
        case ZipMethod::xz:
            return true;
    }
    return false;
}

// Applies the ZIP64 extended-information extra field (id 1) to the fields that the header marked as 0xFFFFFFFF.
std::expected<void, std::string> apply_zip64_extra(Bytes extra, bool need_usize, bool need_csize, bool need_offset,
                                                   ZipEntry& entry) {
    std::size_t at = 0;
    // at stays within extra because len is checked before it is added, so the subtraction cannot
    // wrap. One to three bytes left at the end are too few for a field header and are ignored.
    while (extra.size() - at >= 4) {
        const std::uint16_t id = le16(extra, at);
        const std::uint16_t len = le16(extra, at + 2);
        at += 4;
        if (len > extra.size() - at) return std::unexpected(std::string("extra field runs past its header"));
        if (id == 0x0001) {
            Bytes field = extra.subspan(at, len);
            std::size_t pos = 0;
            // Reads the next 8-byte value of the field and moves on, or fails when fewer than 8
            // bytes are left.
            auto take = [&](std::uint64_t& out) -> bool {
                if (field.size() - pos < 8) return false;
                out = le64(field, pos);
                pos += 8;
                return true;
            };
            // The field holds values just for the marked header fields, in this fixed order:
            // uncompressed size, compressed size, offset. If the offset alone was marked, it is
            // the first value. The order of these calls therefore must not change.
            if ((need_usize && !take(entry.uncompressed_size)) || (need_csize && !take(entry.compressed_size)) ||
                (need_offset && !take(entry.local_header_offset)))
                return std::unexpected(std::string("ZIP64 extra field too short"));
            return {};
        }
        at += len;
    }
    // A marked field without its 64-bit value would leave 0xFFFFFFFF standing as if it were a real
    // size or offset.
    if (need_usize || need_csize || need_offset) return std::unexpected(std::string("ZIP64 extra field missing"));
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Decoders: each turns the compressed region of one entry into its bytes, a piece at a time.

class ZipEntryStream::Decoder {
public:
    // Keeps a view of the input, not a copy. in_pos_ counts the input used so far in the decoders
    // that hand it over piece by piece; XzDecoder leaves that to liblzma.
    explicit Decoder(Bytes input) : input_(input) {}
    virtual ~Decoder() = default;
    // Writes up to out.size() bytes; sets `done` once the compressed stream has ended.
    virtual std::expected<std::size_t, std::string> decode(std::span<std::uint8_t> out, bool& done) = 0;

protected:
    Bytes input_;
    std::size_t in_pos_ = 0;
};

namespace {

using Decoder = ZipEntryStream::Decoder;

class StoredDecoder final : public Decoder {
public:
    using Decoder::Decoder;
    std::expected<std::size_t, std::string> decode(std::span<std::uint8_t> out, bool& done) override {
        // For a stored entry the compressed region is the data itself. An empty region gives 0
        // bytes and done in the first call, which is how an empty entry ends.
        const std::size_t n = std::min(out.size(), input_.size() - in_pos_);
        if (n != 0) std::memcpy(out.data(), input_.data() + in_pos_, n);
        in_pos_ += n;
        done = in_pos_ == input_.size();
        return n;
    }
};

// Calls inflate until out is full or the stream ends. The z_stream must stay at one address after
// init, since zlib's state points back to it; the decoder lives behind a unique_ptr, so moving the
// stream object does not move it.
class DeflateDecoder final : public Decoder {
public:
    explicit DeflateDecoder(Bytes input) : Decoder(input) {}
    ~DeflateDecoder() override {
        // inflateEnd is due only after a successful init, which ready_ records.
        if (ready_) inflateEnd(&z_);
    }
    std::expected<void, std::string> init() {
        // Negative window bits select raw deflate, the form ZIP stores: no zlib header and no
        // checksum at the end.
        if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return std::unexpected(std::string("deflate decoder init failed"));
        ready_ = true;
        return {};
    }
    std::expected<std::size_t, std::string> decode(std::span<std::uint8_t> out, bool& done) override {
        std::size_t produced = 0;
        while (produced < out.size()) {
            // avail_in and avail_out are 32-bit, so larger buffers go through in several rounds.
            // The pointers are set afresh in each round from in_pos_ and produced.
            const std::size_t in_chunk = std::min(input_.size() - in_pos_, CHUNK_MAX);
            const std::size_t out_chunk = std::min(out.size() - produced, CHUNK_MAX);
            z_.next_in = const_cast<Bytef*>(input_.data() + in_pos_);
            z_.avail_in = static_cast<uInt>(in_chunk);
            z_.next_out = out.data() + produced;
            z_.avail_out = static_cast<uInt>(out_chunk);
            const int rc = inflate(&z_, Z_NO_FLUSH);
            // zlib counts the avail fields down, so the differences are what this call used and
            // made.
            const std::size_t consumed = in_chunk - z_.avail_in;
            const std::size_t made = out_chunk - z_.avail_out;
            in_pos_ += consumed;
            produced += made;
            // The end mark in the data ends the entry, not the end of the input.
            if (rc == Z_STREAM_END) {
                done = true;
                return produced;
            }
            if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT)
                return std::unexpected(std::string("invalid deflate data: ") + (z_.msg ? z_.msg : "corrupt stream"));
            if (rc == Z_MEM_ERROR) return std::unexpected(std::string("deflate decoder out of memory"));
            // Z_BUF_ERROR means that no progress was possible and is not fatal in zlib; the test
            // below decides what it means here.
            if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(std::string("deflate decoder failed"));
            // With room in out and nothing used or made, another call would do the same, so the
            // loop must stop. If the input is used up, the data was cut short.
            if (consumed == 0 && made == 0) {
                if (in_pos_ == input_.size()) return std::unexpected(std::string("truncated deflate data"));
                return std::unexpected(std::string("deflate decoder made no progress"));
            }
        }
        return produced;
    }

private:
    z_stream z_{};
    bool ready_ = false;
};

// Follows the same loop as DeflateDecoder, with the libbz2 calls and codes. Output made before the
// end mark is counted in produced and returned together with done.
class Bzip2Decoder final : public Decoder {
public:
    explicit Bzip2Decoder(Bytes input) : Decoder(input) {}
    ~Bzip2Decoder() override {
        if (ready_) BZ2_bzDecompressEnd(&bz_);
    }
    std::expected<void, std::string> init() {
        // small = 0: memory stays bounded by the stream's block size (at most about 3.6 MB for 900k blocks).
        if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) return std::unexpected(std::string("bzip2 decoder init failed"));
        ready_ = true;
        return {};
    }
    std::expected<std::size_t, std::string> decode(std::span<std::uint8_t> out, bool& done) override {
        std::size_t produced = 0;
        while (produced < out.size()) {
            const std::size_t in_chunk = std::min(input_.size() - in_pos_, CHUNK_MAX);
            const std::size_t out_chunk = std::min(out.size() - produced, CHUNK_MAX);
            // libbz2 declares its input pointer as non-const char but does not write through it.
            bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(input_.data() + in_pos_));
            bz_.avail_in = static_cast<unsigned>(in_chunk);
            bz_.next_out = reinterpret_cast<char*>(out.data() + produced);
            bz_.avail_out = static_cast<unsigned>(out_chunk);
            const int rc = BZ2_bzDecompress(&bz_);
            const std::size_t consumed = in_chunk - bz_.avail_in;
            const std::size_t made = out_chunk - bz_.avail_out;
            in_pos_ += consumed;
            produced += made;
            if (rc == BZ_STREAM_END) {
                done = true;
                return produced;
            }
            if (rc == BZ_DATA_ERROR || rc == BZ_DATA_ERROR_MAGIC)
                return std::unexpected(std::string("invalid bzip2 data"));
            if (rc == BZ_MEM_ERROR) return std::unexpected(std::string("bzip2 decoder out of memory"));
            if (rc != BZ_OK) return std::unexpected(std::string("bzip2 decoder failed"));
            // libbz2 returns BZ_OK even when it lacks input, so a cut stream shows here as a call
            // without progress, not as an error code.
            if (consumed == 0 && made == 0) {
                if (in_pos_ == input_.size()) return std::unexpected(std::string("truncated bzip2 data"));
                return std::unexpected(std::string("bzip2 decoder made no progress"));
            }
        }
        return produced;
    }

private:
    bz_stream bz_{};
    bool ready_ = false;
};

// liblzma takes size_t lengths, so the whole input is handed over once in init and no chunks are
// needed. s_ then keeps the input position between calls.
class XzDecoder final : public Decoder {
public:
    explicit XzDecoder(Bytes input) : Decoder(input) {}
    ~XzDecoder() override {
        if (ready_) lzma_end(&s_);
    }
    std::expected<void, std::string> init() {
        // A stream that needs more memory than the limit fails in decode with LZMA_MEMLIMIT_ERROR.
        if (lzma_stream_decoder(&s_, ZIP_XZ_MEMORY_LIMIT, 0) != LZMA_OK)
            return std::unexpected(std::string("xz decoder init failed"));
        ready_ = true;
        s_.next_in = input_.data();
        s_.avail_in = input_.size();
        return {};
    }
    std::expected<std::size_t, std::string> decode(std::span<std::uint8_t> out, bool& done) override {
        // Just the output side is set again for each call; the rest of s_ carries over.
        s_.next_out = out.data();
        s_.avail_out = out.size();
        // All input is supplied from the start, so LZMA_FINISH reports a truncated stream as LZMA_BUF_ERROR.
        const lzma_ret rc = lzma_code(&s_, LZMA_FINISH);
        const std::size_t produced = out.size() - s_.avail_out;
        switch (rc) {
            case LZMA_STREAM_END:
                done = true;
                return produced;
            // LZMA_OK can come with no output yet; read then calls decode again.
            case LZMA_OK:
                return produced;
            case LZMA_BUF_ERROR:
                // Bytes already made are handed on first. If the stream is still stuck in the next
                // call, that one produces nothing and reports the truncation.
                if (produced != 0) return produced;
                return std::unexpected(std::string("truncated xz data"));
            case LZMA_MEMLIMIT_ERROR:
                return std::unexpected(std::string("xz decoder memory limit exceeded"));
            case LZMA_MEM_ERROR:
                return std::unexpected(std::string("xz decoder out of memory"));
            case LZMA_FORMAT_ERROR:
                return std::unexpected(std::string("invalid xz header"));
            case LZMA_OPTIONS_ERROR:
                return std::unexpected(std::string("unsupported xz options"));
            case LZMA_DATA_ERROR:
                return std::unexpected(std::string("invalid xz data"));
            default:
                return std::unexpected(std::string("xz decoder failed"));
        }
    }

private:
    lzma_stream s_ = LZMA_STREAM_INIT;
    bool ready_ = false;
};

// Decodes one or more zstd frames laid end to end. The context carries the state between calls,
// and the input and output structs are rebuilt each time from in_pos_ and produced.
class ZstdDecoder final : public Decoder {
public:
    explicit ZstdDecoder(Bytes input) : Decoder(input) {}
    // ZSTD_freeDCtx accepts null, so no ready flag is needed when init has failed.
    ~ZstdDecoder() override { ZSTD_freeDCtx(ctx_); }
    std::expected<void, std::string> init() {
        ctx_ = ZSTD_createDCtx();
        if (ctx_ == nullptr) return std::unexpected(std::string("zstd decoder init failed"));
        // Frames that ask for a larger window are refused during decoding, which bounds the memory
        // one entry can claim.
        if (ZSTD_isError(ZSTD_DCtx_setParameter(ctx_, ZSTD_d_windowLogMax, ZIP_ZSTD_WINDOW_LOG_MAX)))
            return std::unexpected(std::string("zstd decoder init failed"));
        return {};
    }
    std::expected<std::size_t, std::string> decode(std::span<std::uint8_t> out, bool& done) override {
        std::size_t produced = 0;
        while (produced < out.size()) {
            ZSTD_inBuffer in{input_.data(), input_.size(), in_pos_};
            ZSTD_outBuffer o{out.data(), out.size(), produced};
            const std::size_t rc = ZSTD_decompressStream(ctx_, &o, &in);
            const std::size_t consumed = in.pos - in_pos_;
            const std::size_t made = o.pos - produced;
            in_pos_ = in.pos;
            produced = o.pos;
            if (ZSTD_isError(rc)) return std::unexpected(std::string("invalid zstd data: ") + ZSTD_getErrorName(rc));
            // A result of 0 means that a frame is complete and flushed. With input left, the loop
            // goes on to the next frame; done is set once the input is used up as well.
            if (rc == 0 && in_pos_ == input_.size()) {
                done = true;
                return produced;
            }
            if (consumed == 0 && made == 0) {
                if (in_pos_ == input_.size()) return std::unexpected(std::string("truncated zstd data"));
                if (o.pos == o.size) break;
                return std::unexpected(std::string("zstd decoder made no progress"));
            }
        }
        return produced;
    }

private:
    ZSTD_DCtx* ctx_ = nullptr;
};

// Construction is split in two so that a library failure comes back as a text. When init fails,
// the unique_ptr destroys the decoder, whose destructor copes with a state that was not set up.
template <class D>
std::expected<std::unique_ptr<Decoder>, std::string> make_decoder(Bytes data) {
    auto decoder = std::make_unique<D>(data);
    if (auto ok = decoder->init(); !ok) return std::unexpected(ok.error());
    return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

std::expected<ZipArchive, std::string> ZipArchive::open(std::span<const std::uint8_t> bytes) {
    const std::uint64_t size = bytes.size();
    if (size < EOCD_SIZE) return std::unexpected(std::string("not a ZIP archive: too short"));

    // The end-of-central-directory record: the last signature whose comment fits in the remaining bytes.
    std::size_t eocd = 0;
    bool found = false;
    // The end record starts at most 22 + 65535 bytes before the end, so the backward scan stops
    // there, or at 0 in a smaller file.
    const std::size_t lowest = size > EOCD_SIZE + MAX_COMMENT ? size - EOCD_SIZE - MAX_COMMENT : 0;
    // The test lowers at before the body runs, so the first position tried is size - 22 and the
    // last is lowest. Starting one higher lets the unsigned counter reach 0 without wrapping.
    for (std::size_t at = size - EOCD_SIZE + 1; at-- > lowest;) {
        // The comment length must fit behind the record. In a 100-byte archive without a comment
        // the record is at 78 and 100 - 22 - 78 leaves 0 bytes, which matches a length of 0.
        if (le32(bytes, at) == SIG_EOCD && le16(bytes, at + 20) <= size - EOCD_SIZE - at) {
            eocd = at;
            found = true;
            break;
        }
    }
    if (!found) return std::unexpected(std::string("not a ZIP archive: end of central directory not found"));

    const std::uint16_t disk = le16(bytes, eocd + 4);
    const std::uint16_t cd_disk = le16(bytes, eocd + 6);
    std::uint64_t count = le16(bytes, eocd + 10);
    std::uint64_t cd_size = le32(bytes, eocd + 12);
    std::uint64_t cd_offset = le32(bytes, eocd + 16);
    std::uint64_t cd_limit = eocd;  // the central directory must end before this offset
    // The entry count for this disk (offset 8) has to equal the total (offset 10), or part of the
    // directory lies elsewhere.
    if (disk != 0 || cd_disk != 0 || le16(bytes, eocd + 8) != count)
        return std::unexpected(std::string("multi-disk archives are not supported"));

    // A ZIP64 locator, when there is one, sits directly before the end record.
    if (eocd >= ZIP64_LOCATOR_SIZE && le32(bytes, eocd - ZIP64_LOCATOR_SIZE) == SIG_ZIP64_LOCATOR) {
        const std::size_t loc = eocd - ZIP64_LOCATOR_SIZE;
        const std::uint64_t z64 = le64(bytes, loc + 8);
        // The ZIP64 record must end before the locator. The bounds test comes first because the
        // signature read depends on it.
        if (!in_bounds(loc, z64, ZIP64_EOCD_SIZE) || le32(bytes, static_cast<std::size_t>(z64)) != SIG_ZIP64_EOCD)
            return std::unexpected(std::string("invalid ZIP64 end of central directory"));
        const auto at = static_cast<std::size_t>(z64);
        if (le32(bytes, at + 16) != 0 || le32(bytes, at + 20) != 0 || le64(bytes, at + 24) != le64(bytes, at + 32))
            return std::unexpected(std::string("multi-disk archives are not supported"));
        // With a ZIP64 record, all three values come from it, whether or not the older fields were
        // at their limit.
        count = le64(bytes, at + 32);
        cd_size = le64(bytes, at + 40);
        cd_offset = le64(bytes, at + 48);
        // The directory now has to end before the ZIP64 record, which precedes the locator and the
        // end record.
        cd_limit = z64;
    }

    if (!in_bounds(cd_limit, cd_offset, cd_size))
        return std::unexpected(std::string("central directory lies outside the archive"));
    // Each entry takes at least 46 bytes, so a directory of 100 bytes can hold two at most. This
    // keeps a made-up count from driving the reserve below.
    if (count > cd_size / CENTRAL_SIZE)
        return std::unexpected(std::string("central directory too small for its entry count"));

    ZipArchive archive(bytes);
    archive.entries_.reserve(static_cast<std::size_t>(count));
    Bytes cd = bytes.subspan(static_cast<std::size_t>(cd_offset), static_cast<std::size_t>(cd_size));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // at never passes cd.size(), since each entry is checked in full before at moves on; the
        // subtraction therefore cannot wrap.
        if (cd.size() - at < CENTRAL_SIZE || le32(cd, at) != SIG_CENTRAL)
            return std::unexpected(std::string("invalid central directory header"));
        const std::size_t name_len = le16(cd, at + 28);
        const std::size_t extra_len = le16(cd, at + 30);
        const std::size_t comment_len = le16(cd, at + 32);
        // Three 16-bit lengths summed in size_t cannot overflow.
        const std::size_t var_len = name_len + extra_len + comment_len;
        if (cd.size() - at - CENTRAL_SIZE < var_len)
            return std::unexpected(std::string("central directory entry runs past the directory"));
        ZipEntry entry;
        entry.flags = le16(cd, at + 8);
        entry.method = le16(cd, at + 10);
        entry.crc32 = le32(cd, at + 16);
        entry.compressed_size = le32(cd, at + 20);
        entry.uncompressed_size = le32(cd, at + 24);
        entry.local_header_offset = le32(cd, at + 42);
        const std::size_t name_at = at + CENTRAL_SIZE;
        // The name is kept as raw bytes, with no check or conversion of its encoding; find
        // compares these bytes.
        entry.name.assign(reinterpret_cast<const char*>(cd.data() + name_at), name_len);
        // The marks are read before apply_zip64_extra overwrites the fields. It is called even
        // when none is set, so a malformed extra field can still fail the archive.
        const bool need_usize = entry.uncompressed_size == 0xFFFFFFFFu;
        const bool need_csize = entry.compressed_size == 0xFFFFFFFFu;
        const bool need_offset = entry.local_header_offset == 0xFFFFFFFFu;
        if (auto ok = apply_zip64_extra(cd.subspan(name_at + name_len, extra_len), need_usize, need_csize, need_offset,
                                        entry);
            !ok)
            return std::unexpected(ok.error());
        archive.entries_.push_back(std::move(entry));
        at += CENTRAL_SIZE + var_len;
    }
    return archive;
}

std::expected<const ZipEntry*, std::string> ZipArchive::find(std::string_view name) const {
    for (const ZipEntry& e : entries_) {
        // The first entry with the name decides. If it is encrypted the lookup fails, even when a
        // later entry has the same name.
        if (e.name != name) continue;
        // Bit 0 marks an encrypted entry and bit 6 strong encryption.
        if ((e.flags & 0x0001) != 0 || (e.flags & 0x0040) != 0)
            return std::unexpected(std::string("entry is encrypted"));
        return &e;
    }
    return std::unexpected(std::string("entry not found"));
}

std::expected<ZipEntryStream, std::string> ZipArchive::open_stream(const ZipEntry& entry) const {
    // Checked again here because an entry can reach this method without going through find.
    if ((entry.flags & 0x0001) != 0 || (entry.flags & 0x0040) != 0)
        return std::unexpected(std::string("entry is encrypted"));
    if (!supported_method(entry.method))
        return std::unexpected("unsupported compression method " + std::to_string(entry.method));
    const std::uint64_t size = bytes_.size();
    // open did not check this offset against the buffer, so it is done here, before the header is
    // read.
    if (!in_bounds(size, entry.local_header_offset, LOCAL_SIZE) ||
        le32(bytes_, static_cast<std::size_t>(entry.local_header_offset)) != SIG_LOCAL)
        return std::unexpected(std::string("invalid local file header"));
    const auto local = static_cast<std::size_t>(entry.local_header_offset);
    // The name and extra lengths come from the local header, since its extra field may differ in
    // length from the one in the directory. With the header at 0, a 5-byte name and no extra
    // field, the data starts at 35.
    const std::uint64_t data_at =
        entry.local_header_offset + LOCAL_SIZE + le16(bytes_, local + 26) + le16(bytes_, local + 28);
    if (!in_bounds(size, data_at, entry.compressed_size))
        return std::unexpected(std::string("entry data lies outside the archive"));
    Bytes data = bytes_.subspan(static_cast<std::size_t>(data_at), static_cast<std::size_t>(entry.compressed_size));

    // Before the switch this holds a null pointer and counts as success. A method let through by
    // supported_method but without a case below would therefore give a stream without a decoder.
    std::expected<std::unique_ptr<Decoder>, std::string> decoder;
    switch (static_cast<ZipMethod>(entry.method)) {
        case ZipMethod::stored:
            // StoredDecoder has no library state and no init, so it does not go through
            // make_decoder.
            decoder = std::unique_ptr<Decoder>(std::make_unique<StoredDecoder>(data));
            break;
        case ZipMethod::deflate:
            decoder = make_decoder<DeflateDecoder>(data);
            break;
        case ZipMethod::bzip2:
            decoder = make_decoder<Bzip2Decoder>(data);
            break;
        case ZipMethod::xz:
            decoder = make_decoder<XzDecoder>(data);
            break;
        case ZipMethod::zstd:
            decoder = make_decoder<ZstdDecoder>(data);
            break;
    }
    if (!decoder) return std::unexpected(decoder.error());
    // Size and CRC-32 come from the directory entry; the copies in the local header are not read.
    return ZipEntryStream(std::move(*decoder), entry.crc32, entry.uncompressed_size);
}

// ---------------------------------------------------------------------------------------------------------------

ZipEntryStream::ZipEntryStream(std::unique_ptr<Decoder> decoder, std::uint32_t crc32, std::uint64_t declared_size)
    : decoder_(std::move(decoder)), expected_crc_(crc32), declared_size_(declared_size) {}
// These are defaulted here, where Decoder is a complete type, because destroying or replacing
// decoder_ has to delete one.
ZipEntryStream::ZipEntryStream(ZipEntryStream&&) noexcept = default;
ZipEntryStream& ZipEntryStream::operator=(ZipEntryStream&&) noexcept = default;
ZipEntryStream::~ZipEntryStream() = default;

// Returns the number of bytes written to out, and 0 at the end or for an empty out. Bytes are
// handed on before the CRC-32 of the whole entry is known, so a caller who relies on it must read
// on until 0 comes back without an error.
std::expected<std::size_t, std::string> ZipEntryStream::read(std::span<std::uint8_t> out) {
    if (finished_ || out.empty()) return 0;
    // At most one byte past the declared size is ever decoded: an entry that passes it fails there, before its
    // bytes are handed on.
    const std::uint64_t room = declared_size_ - produced_;
    // room is smaller than out.size() here, so room + 1 still fits. With 10 bytes declared and 10
    // produced, a one-byte request remains: it lets the decoder reach its end mark, or exposes an
    // eleventh byte.
    if (room < out.size()) out = out.first(static_cast<std::size_t>(room) + 1);
    bool done = false;
    std::size_t n = 0;
    // A decoder may consume input without producing output yet; keep going until it does or the stream ends.
    while (n == 0 && !done) {
        auto got = decoder_->decode(out, done);
        if (!got) return std::unexpected(got.error());
        n = *got;
    }
    // Failing before produced_ is raised keeps it at or below declared_size_, so the subtraction
    // for room cannot wrap.
    if (n > room) {
        finished_ = true;
        const std::string declared = std::to_string(declared_size_);
        return std::unexpected("entry size mismatch: more than " + declared + " bytes, " + declared + " declared");
    }
    for (std::size_t at = 0; at < n;) {
        const std::size_t chunk = std::min(n - at, CHUNK_MAX);
        // crc32 continues from the running value, so the split into reads and chunks does not
        // change the result. Its length argument is 32-bit, hence the chunks.
        crc_ = static_cast<std::uint32_t>(::crc32(crc_, out.data() + at, static_cast<uInt>(chunk)));
        at += chunk;
    }
    produced_ += n;
    // Size and CRC-32 are compared once the decoder has reported its end. finished_ is set first,
    // so a read after a mismatch gives 0 and does not call the decoder again.
    if (done) {
        finished_ = true;
        if (produced_ != declared_size_)
            return std::unexpected("entry size mismatch: " + std::to_string(produced_) + " bytes, " +
                                   std::to_string(declared_size_) + " declared");
        if (crc_ != expected_crc_) return std::unexpected(std::string("CRC-32 mismatch"));
    }
    return n;
}

std::expected<std::vector<std::uint8_t>, std::string> ZipEntryStream::read_up_to(std::size_t limit,
                                                                                 std::size_t reserve) {
    std::vector<std::uint8_t> out;
    // reserve is a hint for the expected size; capping it at limit keeps a large hint from
    // allocating more than can be used.
    out.reserve(std::min(reserve, limit));
    constexpr std::size_t STEP = 64 * 1024;
    while (out.size() < limit) {
        const std::size_t at = out.size();
        // Grows by up to 64 KiB, then shrinks to what read delivered. With a limit of 100000 the
        // first request is 65536 bytes and, if that was filled, the next is 34464.
        out.resize(at + std::min(STEP, limit - at));
        auto got = read(std::span<std::uint8_t>(out).subspan(at));
        if (!got) return std::unexpected(got.error());
        out.resize(at + *got);
        // 0 means the end of the entry, since the span passed to read is not empty. If limit stops
        // the loop instead, no further read is made, and the checks at the end of the entry may
        // not have run yet.
        if (*got == 0) break;
    }
    return out;
}

}  // namespace tw::util
