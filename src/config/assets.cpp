/*
 * Turns a request path into the unpacked bytes of an embedded front-end file, with its key and
 * content type. resolve_asset drives the work: it decodes the path, brings each candidate into the
 * table's key form and tries up to four of them. The first one found is unpacked by
 * decompress_asset, which EmbeddedAssetTable::read also uses, there without any fallback. Nothing
 * is cached here, so a repeated request unpacks its asset again. Failures travel back as text in
 * the expected.
 */
#include "config/assets.hpp"

#include "util/text.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include "util/fmt.hpp"
#include <utility>

namespace tw::config {

std::expected<std::vector<std::uint8_t>, std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::vector<std::uint8_t> out(asset.size);
    std::size_t out_size = out.size();
    // One extra byte of room would hide a stream longer than recorded; the exact size must come out.
    const auto result =
        BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &out_size, out.data());
    // A stream that unpacks to more than asset.size bytes fails here because the decoder runs out
    // of room. A shorter one succeeds and is caught by the size comparison below.
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return std::unexpected(tw::util::fmt("failed to decompress asset {}", asset.key));
    if (out_size != asset.size)
        return std::unexpected(
            tw::util::fmt("asset {} decompressed to {} bytes, expected {}", asset.key, out_size, asset.size));
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> EmbeddedAssetTable::read(std::string_view key) const {
    const auto* asset = find(key);
    if (!asset) return std::unexpected(tw::util::fmt("asset not found: {}", key));
    return decompress_asset(*asset);
}

namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit, so the caller can test both digits
// before combining them.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// A broken escape is copied as it stands: "%2G" stays "%2G", and so does a "%4" at the end. The
// bytes are collected first and go through the UTF-8 step together, because one character can span
// several escapes, as in "%E4%B8%AD". A '+' is not turned into a space.
std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                // These two and the loop's own ++i step over the three characters of the escape.
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return util::sanitize_utf8(bytes);
}

// The result has one leading slash, single slashes between the parts and none at the end: "a//b/"
// becomes "/a/b", and an empty path becomes "/". The parts "." and ".." are kept like ordinary
// names.
std::string normalize_asset_key(std::string_view path) {
    std::string key = "/";
    std::size_t pos = 0;
    while (pos <= path.size()) {
        const auto end = std::min(path.find('/', pos), path.size());
        const auto part = path.substr(pos, end - pos);
        if (!part.empty()) {
            key.append(part);
            key.push_back('/');
        }
        // For the last part end equals path.size(), so pos passes it and the loop stops.
        pos = end + 1;
    }
    if (key.size() > 1) key.pop_back();
    return key;
}

std::string_view content_type_for(std::string_view key) noexcept {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".json", "application/json"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain"},
    }};
    // Looking behind the last slash first keeps a dot in a folder name from being taken for an
    // extension.
    const auto slash = key.rfind('/');
    const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const auto ext = name.substr(dot);
        for (const auto& [e, type] : types) {
            // Just the key's side is lowered, so ".JS" matches ".js"; the table's own entries must
            // therefore be written in lower case.
            if (e.size() == ext.size() && std::equal(e.begin(), e.end(), ext.begin(), [](char a, char b) {
                    return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
                }))
                return type;
        }
    }
    return "application/octet-stream";
}

std::expected<ServedAsset, std::string> resolve_asset(const EmbeddedAssetTable& table, std::string_view request_path,
                                                      const AssetLog& log) {
    // Done before decoding, so an encoded "%2F" at the end is not dropped. The path "/" becomes
    // empty here and is then served as index.html.
    if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
    std::string path = percent_decode_lossy(request_path);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    auto serve = [&](const EmbeddedAsset& asset) -> std::expected<ServedAsset, std::string> {
        auto bytes = decompress_asset(asset);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return ServedAsset{std::string(asset.key), content_type_for(asset.key), std::move(*bytes)};
    };
    auto say = [&](std::string line) {
        if (log) log(line);
    };

    // For "about" the tries are "/about", "/about.html", "/about/index.html" and at last
    // "/index.html", so a path with no file of its own still gets the start page. An asset that is
    // found but fails to unpack ends the search with its error.
    if (const auto* asset = table.find(normalize_asset_key(path))) return serve(*asset);

    const auto as_html = path + ".html";
    say(tw::util::fmt("Asset `{}` not found; fallback to {}", path, as_html));
    if (const auto* asset = table.find(normalize_asset_key(as_html))) return serve(*asset);

    const auto as_index = path + "/index.html";
    say(tw::util::fmt("Asset `{}` not found; fallback to {}", path, as_index));
    if (const auto* asset = table.find(normalize_asset_key(as_index))) return serve(*asset);

    say(tw::util::fmt("Asset `{}` not found; fallback to index.html", path));
    if (const auto* asset = table.find(normalize_asset_key("index.html"))) return serve(*asset);

    return std::unexpected(tw::util::fmt("asset not found: {}", path));
}

}  // namespace tw::config
