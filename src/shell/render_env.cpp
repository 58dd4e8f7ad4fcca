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
    // Without a render node WebKit is told nothing: a device that does not open lays out every web view opened
    // after the first in device pixels at a GDK scale above 1.
    if (const auto node = first_render_node(dri); !node.empty())
        set_unless_present("WEBKIT_WEB_RENDER_DEVICE_FILE", node);
}

const std::vector<std::string>& software_rendering_variables() { return variables_set(); }

}  // namespace tw::shell
