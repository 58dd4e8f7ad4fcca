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

std::string first_render_node(const std::filesystem::path& dri) {
    std::string first;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dri, ec)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("renderD") && (first.empty() || name < first)) first = name;
    }
    // No render node: a name that cannot open, so neither process asks EGL for one.
    return (dri / (first.empty() ? std::string("none") : first)).string();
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
    set_unless_present("WEBKIT_WEB_RENDER_DEVICE_FILE", first_render_node(dri));
}

const std::vector<std::string>& software_rendering_variables() { return variables_set(); }

}  // namespace tw::shell
