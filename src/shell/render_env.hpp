#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tw::shell {

// True when TIDEWELL_GPU=1 gives WebKit its own choice of hardware acceleration back.
bool acceleration_requested();

// With acceleration off (not requested), keeps GDK and WebKit's UI process from loading a GL driver that nothing
// would draw with: GDK probes GLX visuals when the display opens, WebKit probes EGL for its DMA-BUF renderer and for
// the render node it hands the web process (which then gets the first render node under `dri`, or with none there a
// path that opens nothing; at a GDK_SCALE above 1 WebKit then looks for itself). Variables already in the environment
// keep their values; with acceleration requested it sets none. Call before GTK starts and before any other thread runs.
void prefer_software_rendering(const std::filesystem::path& dri = "/dev/dri");

// The variables prefer_software_rendering() set; programs started from here must not inherit them.
const std::vector<std::string>& software_rendering_variables();

}  // namespace tw::shell
