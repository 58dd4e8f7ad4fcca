#pragma once
// The compiled-in application configuration and the context the shell is built from. Nothing here is read from a
// file at run time.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/access_table.hpp"
#include "config/assets.hpp"
#include "util/json.hpp"

namespace tw::net {
struct Endpoints;
}

namespace tw::config {

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// "1.8.6" -> {1, 8, 6}; plain numeric versions only.
std::optional<SemVer> parse_semver(std::string_view text);

struct Identity {
    std::string product_name;
    SemVer version;
    std::string version_text;
    std::string identifier;
};

enum class TitleBarStyle { visible, transparent, overlay };

struct WindowSettings {
    std::string label;
    std::string url;  // application path, served from the embedded assets
    std::string title;
    double width = 800, height = 600;  // inner size, logical pixels
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    bool hidden_title = false;
    bool create = true;
    bool visible = true;
    bool focus = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool shadow = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool center = false;
    bool drag_drop = true;
    // The window opens where it was last, remembered by the shell between runs (x and y given win).
    bool remember_position = false;
};

struct BuildSettings {
    std::string frontend_dist;
    std::string dev_url;
};

struct SecuritySettings {
    std::optional<std::string> csp;  // none: no policy header, no nonces
    bool freeze_prototype = false;
    bool asset_protocol = false;
    bool global_api = false;
};

struct UpdaterSettings {
    bool dialog = false;
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of a minisign public-key file
    std::string install_mode;
    Json to_json() const;
};

struct Config {
    Identity identity;
    std::vector<WindowSettings> windows;
    BuildSettings build;
    std::vector<std::string> bundle_icons;
    SecuritySettings security;
    Json plugins;  // {"updater": {...}}
};

struct PackageDescription {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Icon {
    unsigned width = 0, height = 0;
    std::span<const std::uint8_t> rgba;  // row by row from the top
};

inline constexpr unsigned kIconSide = 32;
extern const std::array<std::uint8_t, kIconSide * kIconSide * 4> DEFAULT_WINDOW_ICON;

// The drawing of the default window icon at `side` x `side` pixels, RGBA row by row from the top, with smooth edges
// (each pixel averages 4 x 4 samples); the installed icon theme's images are made from it.
std::vector<std::uint8_t> render_window_icon(unsigned side);

struct AppContext {
    Config config;
    PackageDescription package;
    CommandAccessTable access;
    Icon default_window_icon;
    const EmbeddedAssetTable* assets = nullptr;
};

// The updater's settings: the release manifest is the UPDATE_MANIFEST endpoint.
UpdaterSettings updater_settings(const net::Endpoints& endpoints);
// The application's identifier ("cn.morrowlab.tidewell"), which names its data folders.
std::string_view app_identifier();
WindowSettings main_window_settings();

// Builds the whole context from constants; the asset table and the endpoints come from the caller.
AppContext generate_context(const EmbeddedAssetTable& assets, const net::Endpoints& endpoints);

// Body of the context thread.
AppContext build_context_closure(const EmbeddedAssetTable& assets, const net::Endpoints& endpoints);

}  // namespace tw::config
