#include "shell/render_env.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace tw::shell {

namespace {

std::vector<std::string>& variables_set() {
    static std::vector<std::string> names;
    return names;
}

// The first render node under `dri`; "" when there is none.
std::string first_render_node(const std::filesystem::path& dri) {
    std::string first;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dri, ec)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("renderD") && (first.empty() || name < first)) first = name;
    }
    return first.empty() ? std::string() : (dri / first).string();
}

// GDK_SCALE names a window scale above 1.
bool scaled_above_one() {
    const char* scale = std::getenv("GDK_SCALE");
    return scale && std::atoi(scale) > 1;
}

void set_unless_present(const char* name, const std::string& value) {
    if (std::getenv(name) || setenv(name, value.c_str(), 0) != 0) return;
    auto& names = variables_set();
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

}  // namespace

bool acceleration_requested() {
    const char* gpu = std::getenv("TIDEWELL_GPU");
    return gpu && std::strcmp(gpu, "1") == 0;
}

void prefer_software_rendering(const std::filesystem::path& dri) {
    if (acceleration_requested()) return;
    set_unless_present("GDK_GL", "disable");
    set_unless_present("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    // Without a render node, a path that opens nothing keeps both processes from asking EGL for one. At a GDK scale
    // above 1 that path lays out every web view opened after the first in device pixels, so WebKit is told nothing
    // there and finds its device itself (loading the software GL driver).
    if (const auto node = first_render_node(dri); !node.empty())
        set_unless_present("WEBKIT_WEB_RENDER_DEVICE_FILE", node);
    else if (!scaled_above_one())
        set_unless_present("WEBKIT_WEB_RENDER_DEVICE_FILE", (dri / "none").string());
}

const std::vector<std::string>& software_rendering_variables() { return variables_set(); }

}  // namespace tw::shell
