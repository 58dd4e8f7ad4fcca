/*
 * Builds the application's start-up context from built-in constants: identity, main window,
 * updater settings, access table and icon. generate_context parses the version, fills the Config
 * and moves everything into one AppContext. The icon is drawn by code twice: on a fixed grid for
 * the default, and through supersampling for any other side length, so the two drawings have to be
 * changed together.
 */
#include "config/app_config.hpp"

#include "net/endpoints.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>

namespace tw::config {

namespace {

constexpr std::string_view kProductName = "Tidemark";
// Must stay three plain numbers, because generate_context aborts the process when parse_semver
// refuses it.
constexpr std::string_view kVersion = "1.8.6";
constexpr std::string_view kIdentifier = "cn.morrowlab.tidewell";
constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjREOUJCRTk5QzlEODJEQgpSV1RiZ3AyYzZidlp0SHBnNkc1YTE0N2RSTnRp"
    "V01kZ21XMTVYL0N2RmdPS3FyRUlacFIraktqbAo=";

// A rounded tile in deep teal with a lighter wave across its lower half.
constexpr std::array<std::uint8_t, kIconSide * kIconSide * 4> make_icon() {
    // Starts all zero, so pixels that are skipped below stay fully transparent.
    std::array<std::uint8_t, kIconSide * kIconSide * 4> px{};
    constexpr int n = static_cast<int>(kIconSide);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Horizontal distance into the corner zone, zero in the straight middle part. With n =
            // 32, x = 0 and x = 31 both give 6.
            const int cx = x < 6 ? 6 - x : (x > n - 7 ? x - (n - 7) : 0);
            const int cy = y < 6 ? 6 - y : (y > n - 7 ? y - (n - 7) : 0);
            // Pixel (0, 0) gives 36 + 36 = 72 and is cut off; (2, 2) gives 16 + 16 = 32 and stays.
            const bool inside = cx * cx + cy * cy <= 36;
            // Wave: a triangle wave of period 16 px and amplitude 3 px around row 18.
            const int phase = x % 16;
            // Integer division truncates toward zero: phase 0 gives row 15, phase 4 row 18, phase
            // 7 row 20 and phase 8 row 21. Rows grow downwards, so the wave colour fills from the
            // crest to the bottom.
            const int crest = 18 + (phase < 8 ? phase - 4 : 12 - phase) * 3 / 4;
            const bool wave = y >= crest;
            auto* p = &px[static_cast<std::size_t>((y * n + x) * 4)];
            if (!inside) continue;  // transparent corner
            p[0] = wave ? 0x5E : 0x0B;
            p[1] = wave ? 0xD3 : 0x4F;
            p[2] = wave ? 0xC4 : 0x5C;
            p[3] = 0xFF;
        }
    }
    return px;
}

// The drawing of make_icon at a point of its 32 px grid, where pixel (i, j) is the point (i, j).
struct IconPoint {
    bool inside;
    bool wave;
};
// Takes fractional points, so the crest is a continuous line here instead of whole rows.
IconPoint icon_point(double x, double y) {
    constexpr double n = kIconSide;
    const double cx = x < 6 ? 6 - x : (x > n - 7 ? x - (n - 7) : 0);
    const double cy = y < 6 ? 6 - y : (y > n - 7 ? y - (n - 7) : 0);
    // floor keeps the phase within 0..16 for the slightly negative x of the left edge: -0.25 gives
    // 15.75, where the % operator could not be used on a double.
    const double phase = x - 16 * std::floor(x / 16);
    const double crest = 18 + (phase < 8 ? phase - 4 : 12 - phase) * 0.75;
    // The corner circles reach the outer edges of the edge pixels (half a pixel beyond their centres).
    return {cx * cx + cy * cy <= 6.5 * 6.5, y >= crest};
}

}  // namespace

const std::array<std::uint8_t, kIconSide* kIconSide* 4> DEFAULT_WINDOW_ICON = make_icon();

// Takes 16 samples per pixel and returns side x side RGBA pixels, row by row, with straight alpha.
std::vector<std::uint8_t> render_window_icon(unsigned side) {
    constexpr int kSamples = 4;
    // These two colours repeat the ones in make_icon and must stay equal to them.
    constexpr std::uint8_t tile[3] = {0x0B, 0x4F, 0x5C};
    constexpr std::uint8_t wave[3] = {0x5E, 0xD3, 0xC4};
    std::vector<std::uint8_t> px(std::size_t{side} * side * 4, 0);
    // Grid units per output pixel: side 64 gives 0.5, side 16 gives 2.
    const double scale = static_cast<double>(kIconSide) / side;
    for (unsigned y = 0; y < side; ++y) {
        for (unsigned x = 0; x < side; ++x) {
            unsigned sum[3] = {0, 0, 0};
            unsigned hits = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    // Pixel i of the 32 px grid covers [i - 0.5, i + 0.5).
                    const double u = (x + (sx + 0.5) / kSamples) * scale - 0.5;
                    const double v = (y + (sy + 0.5) / kSamples) * scale - 0.5;
                    const auto p = icon_point(u, v);
                    if (!p.inside) continue;
                    ++hits;
                    for (int c = 0; c < 3; ++c) sum[c] += p.wave ? wave[c] : tile[c];
                }
            }
            if (hits == 0) continue;
            auto* out = &px[(std::size_t{y} * side + x) * 4];
            // Averages over the samples inside the tile only, so edge pixels keep their full
            // colour and fade through alpha alone. Adding hits / 2 rounds to nearest.
            for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>((sum[c] + hits / 2) / hits);
            // Alpha is the covered share: 8 of 16 hits give (2040 + 8) / 16 = 128, and 16 hits
            // give 255.
            out[3] = static_cast<std::uint8_t>((hits * 255 + kSamples * kSamples / 2) / (kSamples * kSamples));
        }
    }
    return px;
}

// Accepts exactly three dot-separated numbers: "1.8.6" parses, while "1.8", "1.8.6-beta" and an
// empty text give nothing.
std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    unsigned* parts[3] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
        // Demands a digit and refuses leading zeros, so "1.08.6" fails but "1.0.6" passes.
        if (p == end || *p < '0' || *p > '9' || (*p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9'))
            return std::nullopt;
        const auto [next, ec] = std::from_chars(p, end, *parts[i]);
        // A number too large for unsigned ends here.
        if (ec != std::errc{}) return std::nullopt;
        p = next;
    }
    if (p != end) return std::nullopt;
    return v;
}

Json UpdaterSettings::to_json() const {
    Json j;
    j["dialog"] = dialog;
    j["endpoints"] = endpoints;
    j["pubkey"] = pubkey;
    // The install mode is nested one level down: {"windows": {"installMode": "passive"}}.
    j["windows"] = Json{{"installMode", install_mode}};
    return j;
}

std::string_view app_identifier() { return kIdentifier; }

UpdaterSettings updater_settings(const net::Endpoints& endpoints) {
    return UpdaterSettings{false, {endpoints.update_manifest}, std::string(kUpdaterPubkey), "passive"};
}

WindowSettings main_window_settings() {
    WindowSettings w;
    // The access table grants commands by this exact label, so renaming it here alone would cost
    // the window its grants.
    w.label = "main";
    w.url = "index.html";
    w.title = std::string(kProductName);
    w.width = 400;
    w.height = 300;
    w.min_width = 300;
    w.min_height = 220;
    w.title_bar_style = TitleBarStyle::overlay;
    w.hidden_title = true;
    w.remember_position = true;
    return w;
}

AppContext generate_context(const EmbeddedAssetTable& assets, const net::Endpoints& endpoints) {
    // The built-in constants always parse; a failure here is a build defect and ends the context thread.
    const auto version = parse_semver(kVersion);
    // Checked before use because the parsed version is dereferenced twice below.
    if (!version) {
        std::fputs("invalid built-in version\n", stderr);
        std::abort();
    }
    Config config;
    config.windows.push_back(main_window_settings());
    config.build = BuildSettings{"../dist", "http://localhost:1420/"};
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
    config.plugins = Json{{"updater", updater_settings(endpoints).to_json()}};
    config.identity = Identity{std::string(kProductName), *version, std::string(kVersion), std::string(kIdentifier)};

    PackageDescription package{std::string(kProductName), *version, "you", "A desktop web-view application",
                               "tidewell"};

    // Only the address of the asset table is stored, so the table must outlive the returned
    // context.
    return AppContext{std::move(config), std::move(package), build_command_access_table(),
                      Icon{kIconSide, kIconSide, DEFAULT_WINDOW_ICON}, &assets};
}

AppContext build_context_closure(const EmbeddedAssetTable& assets, const net::Endpoints& endpoints) {
    return generate_context(assets, endpoints);
}

}  // namespace tw::config
