// Writes the program's icon as PNG images for the icon theme: tidewell-icons <out dir> <name> <size>... writes
// <out dir>/<size>x<size>/apps/<name>.png for each size.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/app_config.hpp"

namespace {

namespace fs = std::filesystem;

// Most significant byte first, as PNG requires whatever the machine's own order: 258 becomes 00 00
// 01 02.
void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// Appends one PNG chunk: length, type, data, checksum. The type must have four characters, since
// exactly four are copied.
void chunk(std::string& png, const char* type, const std::string& data) {
    // The length counts the data alone, while the checksum below covers type and data.
    put32(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    put32(png, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// An 8-bit RGBA PNG, no filtering.
bool encode_png(unsigned side, const std::vector<std::uint8_t>& rgba, std::string& png) {
    // Each row is preceded by a zero byte that selects no filter, so a side of 16 gives 16 * (1 +
    // 64) = 1040 bytes. The pixel vector must hold side * side * 4 bytes.
    std::string raw;
    for (unsigned y = 0; y < side; ++y) {
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(&rgba[std::size_t{y} * side * 4]), std::size_t{side} * 4);
    }
    // The worst-case size goes in as the buffer's capacity and comes back as the length used,
    // hence the resize afterwards.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 9) != Z_OK)
        return false;
    packed.resize(packed_size);
    std::string header;
    put32(header, side);
    put32(header, side);
    // The explicit length is needed because the zero bytes would otherwise end the string early.
    header += std::string("\x08\x06\x00\x00\x00", 5);  // depth 8, RGBA, deflate, no filter, no interlace
    // Assignment drops any earlier content; if compression fails, the caller's string is left
    // untouched.
    png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: tidewell-icons <out dir> <name> <size>...\n", stderr);
        return 2;
    }
    const fs::path out = argv[1];
    const std::string file_name = std::string(argv[2]) + ".png";
    // Sizes are handled one by one, so a bad size or failed write leaves the images before it on
    // disk.
    for (int i = 3; i < argc; ++i) {
        // Text that is not a number reads as 0 and is refused by the range check.
        const int side = std::atoi(argv[i]);
        if (side < 8 || side > 1024) {
            std::fprintf(stderr, "tidewell-icons: bad size %s\n", argv[i]);
            return 2;
        }
        const auto s = static_cast<unsigned>(side);
        std::string png;
        if (!encode_png(s, tw::config::render_window_icon(s), png)) {
            std::fputs("tidewell-icons: compression failed\n", stderr);
            return 1;
        }
        const fs::path dir = out / (std::to_string(s) + "x" + std::to_string(s)) / "apps";
        std::error_code ec;
        // The error code keeps this from throwing on a file system error; if the directory is
        // missing, the open fails and the stream check below reports it.
        fs::create_directories(dir, ec);
        std::ofstream file(dir / file_name, std::ios::binary | std::ios::trunc);
        file.write(png.data(), static_cast<std::streamsize>(png.size()));
        if (!file) {
            std::fprintf(stderr, "tidewell-icons: cannot write %s\n", (dir / file_name).c_str());
            return 1;
        }
    }
    return 0;
}
