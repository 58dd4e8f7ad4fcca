/*
 * Checks which environment variables prefer_software_rendering sets for a given device directory,
 * and how acceleration_requested reads TIDEWELL_GPU. The fixture starts each test with the
 * variables unset and an empty directory, and undoes both afterwards. Tests put files in that
 * directory, call the switch function and read the environment back. The names reported by
 * software_rendering_variables are not reset between tests.
 */
#include "shell/render_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A variable that a test sets, directly or through the switches, has to be listed here, or its
// value leaks into the tests that follow.
constexpr const char* kVariables[] = {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE",
                                      "TIDEWELL_GPU", "GDK_SCALE"};

// Keeps unset (nullopt) apart from set but empty, which TearDown needs. The value is copied
// because a later setenv may invalidate the pointer from getenv.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// Exactly one occurrence counts, so a name added twice fails as well as a missing one.
bool listed(const std::string& name) {
    const auto& names = tw::shell::software_rendering_variables();
    return std::count(names.begin(), names.end(), name) == 1;
}

// Saves the variables the switches touch and puts them back afterwards.
class RenderEnv : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            // The value has to be read before unsetenv removes it.
            saved_.emplace_back(name, env(name));
            unsetenv(name);
        }
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        dri_ = fs::temp_directory_path() / ("render-env-" + std::to_string(::getpid()));
        fs::create_directories(dri_);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        fs::remove_all(dri_);
    }
    // Makes an ordinary file holding one zero byte, so the tests need no graphics hardware and
    // depend on the file names alone.
    void touch(const std::string& name) { std::ofstream(dri_ / name).put('\0'); }

    fs::path dri_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RenderEnv, SetsTheSwitchesWithTheFirstRenderNode) {
    // Created out of order, because directory iteration has no fixed order: renderD128 must win
    // over renderD129 by name, and the card files must not be chosen.
    for (const char* name : {"card1", "renderD129", "card0", "renderD128"}) touch(name);
    tw::shell::prefer_software_rendering(dri_);
    EXPECT_EQ(env("GDK_GL"), "disable");
    EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    EXPECT_EQ(env("WEBKIT_WEB_RENDER_DEVICE_FILE"), (dri_ / "renderD128").string());
    for (const char* name : {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE"})
        EXPECT_TRUE(listed(name)) << name;
}

TEST_F(RenderEnv, WithoutARenderNodeTheDeviceOpensNothing) {
    touch("card0");
    tw::shell::prefer_software_rendering(dri_);
    const auto device = env("WEBKIT_WEB_RENDER_DEVICE_FILE");
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->empty());
    EXPECT_FALSE(fs::exists(*device));

    // A value already set is kept, so without this the second call would leave the path from the
    // first one in place.
    unsetenv("WEBKIT_WEB_RENDER_DEVICE_FILE");
    tw::shell::prefer_software_rendering(dri_ / "missing");
    EXPECT_EQ(env("WEBKIT_WEB_RENDER_DEVICE_FILE"), (dri_ / "missing" / "none").string());
    EXPECT_TRUE(listed("WEBKIT_WEB_RENDER_DEVICE_FILE"));  // once, however often it was set
}

// A named device that does not open leaves the web views opened after the first at the wrong scale.
TEST_F(RenderEnv, WithoutARenderNodeAtAScaleAboveOneNoDeviceIsNamed) {
    touch("card0");
    setenv("GDK_SCALE", "2", 1);
    // Neither pass sets the device variable, so the check in the second pass does not see a
    // leftover from the first.
    for (const auto& dri : {dri_, dri_ / "missing"}) {
        tw::shell::prefer_software_rendering(dri);
        EXPECT_FALSE(env("WEBKIT_WEB_RENDER_DEVICE_FILE")) << dri;
        EXPECT_EQ(env("GDK_GL"), "disable");
        EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    }
}

TEST_F(RenderEnv, ValuesAlreadySetAreKept) {
    setenv("GDK_GL", "gles", 1);
    setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/renderD130", 1);
    // An earlier test in the same process may already have put GDK_GL on the list, so the state is
    // compared with what it was before the call, not with false.
    const bool gdk_listed_before = listed("GDK_GL");
    tw::shell::prefer_software_rendering(dri_);
    EXPECT_EQ(env("GDK_GL"), "gles");
    EXPECT_EQ(env("WEBKIT_WEB_RENDER_DEVICE_FILE"), "/dev/dri/renderD130");
    EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    EXPECT_EQ(listed("GDK_GL"), gdk_listed_before);
}

TEST_F(RenderEnv, AccelerationOnlyWhenAskedForExactly) {
    EXPECT_FALSE(tw::shell::acceleration_requested());
    // The match is on the whole string: "11" starts with the right character and still counts as
    // no.
    for (const auto& [value, on] : {std::pair{"1", true}, {"0", false}, {"yes", false}, {"", false}, {"11", false}}) {
        setenv("TIDEWELL_GPU", value, 1);
        EXPECT_EQ(tw::shell::acceleration_requested(), on) << value;
    }
}

TEST_F(RenderEnv, AskedForAccelerationSetsNothing) {
    touch("renderD128");
    setenv("TIDEWELL_GPU", "1", 1);
    tw::shell::prefer_software_rendering(dri_);
    for (const char* name : {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE"})
        EXPECT_FALSE(env(name)) << name;
}

}  // namespace
