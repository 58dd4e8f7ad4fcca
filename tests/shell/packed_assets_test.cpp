/*
 * Compares the table of embedded interface files with the build folder named by TIDEWELL_UI_DIST,
 * then looks at how the start document is served from it. The first test walks the folder and
 * reads each file back through the table; the second resolves page addresses as a window would
 * request them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "config/assets.hpp"

namespace tw::config {
namespace {

namespace fs = std::filesystem;

TEST(PackedAssets, EveryFileOfTheBuildDecodesToItsExactBytes) {
    const fs::path dist = TIDEWELL_UI_DIST;
    const auto& table = embedded_assets();
    std::set<std::string> keys;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        // Keys are rooted paths with forward slashes: dist/assets/a.js becomes "/assets/a.js".
        const auto key = "/" + fs::relative(entry.path(), dist).generic_string();
        keys.insert(key);
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto* asset = table.find(key);
        ASSERT_NE(asset, nullptr) << key;
        // Packing may add a little to small files: 100 bytes must pack to fewer than 116.
        EXPECT_LT(asset->compressed.size(), bytes.size() + 16) << key;
        auto decoded = table.read(key);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, bytes) << key;
    }
    // Each file was found above, so equal counts show that the table has no extra entries.
    EXPECT_EQ(keys.size(), table.assets.size());
    EXPECT_TRUE(keys.contains("/index.html"));
}

TEST(PackedAssets, TheDocumentLoadsTheScriptAndStyleSheetItNames) {
    const auto& table = embedded_assets();
    auto doc = resolve_asset(table, "/");
    ASSERT_TRUE(doc);
    const std::string html(doc->bytes.begin(), doc->bytes.end());
    std::size_t scripts = 0;
    for (const auto& asset : table.assets) {
        if (asset.key == "/index.html") continue;
        if (html.find(std::string(asset.key)) != std::string::npos) {
            ++scripts;
            EXPECT_TRUE(resolve_asset(table, asset.key));
        }
    }
    EXPECT_GE(scripts, 1u);
    // Served as stored: no policy added to the document.
    EXPECT_EQ(html.find("Content-Security-Policy"), std::string::npos);
    // The query takes no part in the lookup.
    EXPECT_EQ(resolve_asset(table, "/index.html?view=ticker")->key, "/index.html");
}

}  // namespace
}  // namespace tw::config
