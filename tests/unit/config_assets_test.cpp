#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/assets.hpp"

namespace tw::config {
namespace {

// A table laid out the way the packer lays it out, from (key, content) pairs.
class Table {
public:
    explicit Table(std::vector<std::pair<std::string, std::string>> files) : files_(std::move(files)) {
        for (const auto& [key, content] : files_) {
            std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
            std::size_t size = out.size();
            EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                              reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                                              out.data()));
            out.resize(size);
            compressed_.push_back(std::move(out));
        }
        for (std::size_t i = 0; i < files_.size(); ++i)
            assets_.push_back({files_[i].first, compressed_[i], files_[i].second.size()});
        std::size_t n = 1;
        while (n < assets_.size() * 2) n *= 2;
        for (std::uint32_t seed = 0;; ++seed) {
            slots_.assign(n, -1);
            bool clash = false;
            for (std::size_t i = 0; i < assets_.size() && !clash; ++i) {
                auto& slot = slots_[asset_key_hash(assets_[i].key, seed) & (n - 1)];
                clash = slot >= 0;
                slot = static_cast<std::int32_t>(i);
            }
            if (!clash) {
                table_ = {assets_, slots_, seed};
                break;
            }
        }
    }
    const EmbeddedAssetTable& get() const { return table_; }

private:
    std::vector<std::pair<std::string, std::string>> files_;
    std::vector<std::vector<std::uint8_t>> compressed_;
    std::vector<EmbeddedAsset> assets_;
    std::vector<std::int32_t> slots_;
    EmbeddedAssetTable table_;
};

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class ResolveTest : public ::testing::Test {
protected:
    Table table{{
        {"/index.html", "<!doctype html>index"},
        {"/assets/index-Ab12.css", "body{}"},
        {"/assets/index-Cd34.js", "export{}"},
        {"/assets/JetBrainsMono-Medium-pYQm08-g.ttf", std::string("\0\1\0\0font", 8)},
        {"/about.html", "about page"},
        {"/guide/index.html", "guide page"},
    }};
    std::vector<std::string> lines;
    AssetLog log = [this](std::string_view line) { lines.emplace_back(line); };

    std::string served(std::string_view path) {
        auto r = resolve_asset(table.get(), path, log);
        return r ? r->key + " " + text(r->bytes) : "error: " + r.error();
    }
};

TEST_F(ResolveTest, PathsToAssets) {
    struct Case {
        const char* path;
        const char* key;
    };
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"index.html", "/index.html"},
        {"/assets/index-Ab12.css", "/assets/index-Ab12.css"},
        {"/assets/index-Ab12.css/", "/assets/index-Ab12.css"},
        {"/assets/JetBrainsMono%2DMedium-pYQm08-g.ttf", "/assets/JetBrainsMono-Medium-pYQm08-g.ttf"},
        {"/assets/JetBrainsMono%2dMedium-pYQm08-g.ttf", "/assets/JetBrainsMono-Medium-pYQm08-g.ttf"},
        {"//assets//index-Cd34.js", "/assets/index-Cd34.js"},
        {"/about", "/about.html"},
        {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"},
        {"/deep/page/path", "/index.html"},
        {"/assets/missing.js", "/index.html"},
    };
    for (const auto& c : cases) {
        auto r = resolve_asset(table.get(), c.path, log);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->key, c.key) << c.path;
    }
    EXPECT_EQ(served("/assets/index-Cd34.js"), "/assets/index-Cd34.js export{}");
}

TEST_F(ResolveTest, FallbacksAreTriedInOrderAndLogged) {
    EXPECT_EQ(served("/deep/page"), "/index.html <!doctype html>index");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Asset `deep/page` not found; fallback to deep/page.html",
                         "Asset `deep/page` not found; fallback to deep/page/index.html",
                         "Asset `deep/page` not found; fallback to index.html",
                     }));
    lines.clear();
    EXPECT_EQ(served("/about"), "/about.html about page");
    EXPECT_EQ(lines, (std::vector<std::string>{"Asset `about` not found; fallback to about.html"}));
    lines.clear();
    EXPECT_EQ(served("/index.html"), "/index.html <!doctype html>index");
    EXPECT_TRUE(lines.empty());
}

TEST_F(ResolveTest, WithoutTheDocumentAnUnknownPathFails) {
    Table bare{{{"/assets/a.js", "a"}}};
    auto r = resolve_asset(bare.get(), "/nothing/here", log);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "asset not found: nothing/here");
    EXPECT_EQ(lines.size(), 3u);
}

TEST_F(ResolveTest, ContentTypes) {
    auto type = [&](std::string_view path) { return std::string(resolve_asset(table.get(), path)->content_type); };
    EXPECT_EQ(type("/"), "text/html");
    EXPECT_EQ(type("/assets/index-Ab12.css"), "text/css");
    EXPECT_EQ(type("/assets/index-Cd34.js"), "text/javascript");
    EXPECT_EQ(type("/assets/JetBrainsMono-Medium-pYQm08-g.ttf"), "font/ttf");
    EXPECT_EQ(content_type_for("/x.JS"), "text/javascript");
    EXPECT_EQ(content_type_for("/x.woff2"), "font/woff2");
    EXPECT_EQ(content_type_for("/dir.js/file"), "application/octet-stream");
    EXPECT_EQ(content_type_for("/noext"), "application/octet-stream");
}

TEST(NormalizeAssetKey, Components) {
    struct Case {
        const char* path;
        const char* key;
    };
    const Case cases[] = {
        {"", "/"},
        {"/", "/"},
        {"index.html", "/index.html"},
        {"assets/a.js", "/assets/a.js"},
        {"assets//a.js", "/assets/a.js"},
        {"/assets/a.js/", "/assets/a.js"},
        {"./a.js", "/./a.js"},
        {"../secret", "/../secret"},
        {"a/../b", "/a/../b"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_asset_key(c.path), c.key) << c.path;
}

TEST(PercentDecode, BytesAndInvalidUtf8) {
    EXPECT_EQ(percent_decode_lossy("a%2Db"), "a-b");
    EXPECT_EQ(percent_decode_lossy("%E6%B6%A8"), "\xE6\xB6\xA8");  // a valid three-byte character
    EXPECT_EQ(percent_decode_lossy("%FF.js"), "\xEF\xBF\xBD.js");
    EXPECT_EQ(percent_decode_lossy("%E6%B6"), "\xEF\xBF\xBD");
    EXPECT_EQ(percent_decode_lossy("100%"), "100%");
    EXPECT_EQ(percent_decode_lossy("%zz%4"), "%zz%4");
    EXPECT_EQ(percent_decode_lossy("%2F"), "/");
}

TEST(AssetTable, LookupAndCorruptStreams) {
    Table table{{{"/a", "alpha"}, {"/b", "beta"}}};
    ASSERT_NE(table.get().find("/a"), nullptr);
    EXPECT_EQ(table.get().find("/c"), nullptr);
    EXPECT_EQ(table.get().find(""), nullptr);
    EXPECT_EQ(text(*table.get().read("/b")), "beta");
    EXPECT_EQ(table.get().read("/c").error(), "asset not found: /c");

    const std::uint8_t junk[] = {0xFF, 0xFF, 0xFF, 0x00};
    EXPECT_FALSE(decompress_asset({"/junk", junk, 10}));
    // A stream that is fine but longer than recorded is refused too.
    const auto& a = *table.get().find("/a");
    EXPECT_FALSE(decompress_asset({a.key, a.compressed, a.size - 1}));
    EXPECT_FALSE(decompress_asset({a.key, a.compressed, a.size + 1}));

    EmbeddedAssetTable empty{};
    EXPECT_EQ(empty.find("/index.html"), nullptr);
}

}  // namespace
}  // namespace tw::config
