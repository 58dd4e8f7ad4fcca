#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "net/endpoints.hpp"

namespace tw::config {
namespace {

TEST(AppConfig, ContextFromConstants) {
    const EmbeddedAssetTable assets{};
    const auto ctx = generate_context(assets, net::Endpoints::defaults());
    EXPECT_EQ(ctx.assets, &assets);
    EXPECT_EQ(ctx.config.identity.product_name, "Tidemark");
    EXPECT_EQ(ctx.config.identity.version_text, "1.8.6");
    EXPECT_EQ(ctx.config.identity.version, (SemVer{1, 8, 6}));
    EXPECT_EQ(ctx.config.identity.identifier, "cn.morrowlab.tidewell");
    EXPECT_EQ(ctx.package.name, "Tidemark");
    EXPECT_EQ(ctx.package.package_name, "tidewell");
    EXPECT_EQ(ctx.package.authors, "you");
    EXPECT_FALSE(ctx.config.security.csp);

    ASSERT_EQ(ctx.config.windows.size(), 1u);
    const auto& w = ctx.config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Tidemark");
    EXPECT_EQ(w.width, 400);
    EXPECT_EQ(w.height, 300);
    EXPECT_EQ(w.min_width, 300);
    EXPECT_EQ(w.min_height, 220);
    EXPECT_FALSE(w.max_width);
    EXPECT_FALSE(w.x);
    EXPECT_TRUE(w.visible && w.focus && w.resizable && w.decorations);
    EXPECT_FALSE(w.transparent || w.always_on_top || w.skip_taskbar || w.center);

    EXPECT_EQ(ctx.access.count_for("main"), 129u);
    EXPECT_EQ(ctx.default_window_icon.width, 32u);
    EXPECT_EQ(ctx.default_window_icon.height, 32u);
    EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
}

TEST(AppConfig, UpdaterSettings) {
    const EmbeddedAssetTable assets{};
    const auto ctx = generate_context(assets, net::Endpoints::defaults());
    const auto& u = ctx.config.plugins.at("updater");
    EXPECT_EQ(u.at("dialog"), false);
    ASSERT_EQ(u.at("endpoints").size(), 1u);
    const auto endpoint = u.at("endpoints")[0].get<std::string>();
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("/releases/latest.json"));
    EXPECT_EQ(u.at("pubkey").get<std::string>().size(), 152u);
    EXPECT_EQ(u.at("windows").at("installMode"), "passive");
    // Keys in declaration order.
    std::vector<std::string> keys;
    for (const auto& [k, _] : u.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"dialog", "endpoints", "pubkey", "windows"}));

    // The manifest is the UPDATE_MANIFEST of the record start-up hands on.
    net::Endpoints hosts = net::Endpoints::defaults();
    hosts.update_manifest = "https://updates.test/releases/latest.json";
    EXPECT_EQ(generate_context(assets, hosts).config.plugins.at("updater").at("endpoints"),
              Json::array({hosts.update_manifest}));
}

TEST(AppConfig, IconIsOpaqueInsideTransparentAtTheCorners) {
    const auto& px = DEFAULT_WINDOW_ICON;
    EXPECT_EQ(px[3], 0);                         // top-left corner
    EXPECT_EQ(px[(16 * 32 + 16) * 4 + 3], 255);  // centre
}

TEST(AppConfig, IconDrawnAtTheIconThemeSizes) {
    const std::array<std::uint8_t, 3> tile{0x0B, 0x4F, 0x5C}, wave{0x5E, 0xD3, 0xC4};
    for (unsigned side : {16u, 24u, 32u, 48u, 256u, 512u}) {
        SCOPED_TRACE(side);
        const auto px = render_window_icon(side);
        ASSERT_EQ(px.size(), std::size_t{side} * side * 4);
        auto at = [&](unsigned x, unsigned y) { return &px[(std::size_t{y} * side + x) * 4]; };
        auto rgb = [&](unsigned x, unsigned y) {
            return std::array<std::uint8_t, 3>{at(x, y)[0], at(x, y)[1], at(x, y)[2]};
        };
        for (auto [x, y] : {std::pair{0u, 0u}, {side - 1, 0u}, {0u, side - 1}, {side - 1, side - 1}})
            EXPECT_EQ(at(x, y)[3], 0);
        EXPECT_EQ(at(side / 2, side / 2)[3], 255);
        EXPECT_EQ(at(0, side / 2)[3], 255);  // the tile reaches the edges between its rounded corners
        EXPECT_EQ(rgb(side / 2, side / 8), tile);
        EXPECT_EQ(rgb(side / 2, side * 7 / 8), wave);
    }
    // At 32 px the drawing is the default window icon but for its smoothed edges.
    const auto drawn = render_window_icon(32);
    std::size_t same = 0;
    for (std::size_t i = 0; i < drawn.size(); i += 4)
        same += std::equal(drawn.begin() + static_cast<std::ptrdiff_t>(i),
                           drawn.begin() + static_cast<std::ptrdiff_t>(i + 4),
                           DEFAULT_WINDOW_ICON.begin() + static_cast<std::ptrdiff_t>(i));
    EXPECT_GE(same, 32u * 32u * 85 / 100);
}

std::string source_file(const std::string& path) {
    std::ifstream in(std::string(TIDEWELL_SOURCE_DIR) + "/" + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program's version is written in three places: the identity, the interface's package and the change log's
// newest entry ("## 1.8.6").
TEST(AppConfig, TheVersionIsOneAcrossTheTree) {
    const EmbeddedAssetTable assets{};
    const auto version = generate_context(assets, net::Endpoints::defaults()).config.identity.version_text;
    const auto package = nlohmann::json::parse(source_file("ui/package.json"), nullptr, false);
    ASSERT_TRUE(package.is_object());
    EXPECT_EQ(package.value("version", ""), version) << "ui/package.json";

    std::istringstream changelog(source_file("CHANGELOG.md"));
    std::string line, newest;
    while (newest.empty() && std::getline(changelog, line))
        if (line.starts_with("## ")) newest = line.substr(3);
    EXPECT_EQ(newest, version) << "the newest entry of CHANGELOG.md";
}

TEST(SemVer, Parse) {
    EXPECT_EQ(parse_semver("1.8.6"), (SemVer{1, 8, 6}));
    EXPECT_EQ(parse_semver("0.0.0"), (SemVer{0, 0, 0}));
    EXPECT_EQ(parse_semver("10.20.30"), (SemVer{10, 20, 30}));
    for (const char* bad :
         {"", "1.8", "1.8.6.1", "01.8.6", "1.8.x", "v1.8.6", "1..6", "1.8.6 ", "-1.8.6", "99999999999.0.0"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace tw::config
