// Launch at login: the autostart entry's Exec quoting, its contents, and enable / disable / is_enabled in a
// temporary config home.
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "plugin_support.hpp"
#include "shell/plugins/autostart.hpp"

namespace {

namespace fs = std::filesystem;
namespace sp = tw::shell::plugins;
using tw::test::ScopedEnv;
using tw::test::TempDir;

// Reads the Exec key back the way a desktop does: key-file unescaping, then shell-like splitting, then "%%" -> "%".
std::vector<std::string> parse_exec(const std::string& entry) {
    // An entry that does not load, or an Exec value that is missing or cannot be split, gives an
    // empty list, so the caller's comparison fails with a readable difference.
    GKeyFile* kf = g_key_file_new();
    std::vector<std::string> out;
    if (g_key_file_load_from_data(kf, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
        // This call undoes the key file's own escapes, so `\\` in the file arrives here as `\`.
        // The string is a new allocation and is freed below even when splitting fails; g_free
        // accepts null.
        gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
        gint argc = 0;
        gchar** argv = nullptr;
        if (exec && g_shell_parse_argv(exec, &argc, &argv, nullptr)) {
            for (gint i = 0; i < argc; ++i) {
                std::string a = argv[i];
                // Erasing one sign leaves its twin at pos, and the search resumes after it, so a
                // kept sign is never paired again: "%%%%" becomes "%%", not "%".
                for (auto pos = a.find("%%"); pos != std::string::npos; pos = a.find("%%", pos + 1)) a.erase(pos, 1);
                out.push_back(a);
            }
            g_strfreev(argv);
        }
        g_free(exec);
    }
    g_key_file_free(kf);
    return out;
}

TEST(Autostart, ExecQuotingFollowsTheDesktopEntryRules) {
    struct Case {
        std::string program;
        std::string exec;  // as written in the file
    };
    // Special characters pass two layers. Inside double quotes a `"`, `$`, backquote or backslash
    // gets a backslash, then the key file doubles each backslash: one backslash in the path
    // becomes two, then four in the file. A tab gets just the key-file form `\t`. A percent sign
    // is doubled but does not by itself call for quotes, as "/opt/100%/tidewell" shows; the space
    // in "/opt/100% tide" does.
    const std::vector<Case> cases{
        {"/usr/bin/tidewell", "/usr/bin/tidewell --hidden"},
        {"/home/li/.local/share/cn.morrowlab.tidewell/current/tidewell",
         "/home/li/.local/share/cn.morrowlab.tidewell/current/tidewell --hidden"},
        {"/opt/My Apps/tidewell", "\"/opt/My Apps/tidewell\" --hidden"},
        {"/opt/100% tide/tidewell", "\"/opt/100%% tide/tidewell\" --hidden"},
        {"/opt/100%/tidewell", "/opt/100%%/tidewell --hidden"},
        {"/opt/%u/tidewell", "/opt/%%u/tidewell --hidden"},
        {"/opt/a\"b$c`d/tidewell", "\"/opt/a\\\\\"b\\\\$c\\\\`d/tidewell\" --hidden"},
        {"/opt/back\\slash/tidewell", "\"/opt/back\\\\\\\\slash/tidewell\" --hidden"},
        {"/opt/it's/tidewell", "\"/opt/it's/tidewell\" --hidden"},
        {"/opt/tab\there/tidewell", "\"/opt/tab\\there/tidewell\" --hidden"},
        {"/opt/(x)&y;z|w<v>~u*t?s#r/tidewell", "\"/opt/(x)&y;z|w<v>~u*t?s#r/tidewell\" --hidden"},
        {"/opt/李 雷/tidewell", "\"/opt/李 雷/tidewell\" --hidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        auto exec = sp::exec_value(c.program, {"--hidden"});
        ASSERT_TRUE(exec) << exec.error();
        EXPECT_EQ(*exec, c.exec);
        auto entry = sp::autostart_entry("Tidemark", c.program, {"--hidden"});
        ASSERT_TRUE(entry);
        // The text above pins the written form; this pins its meaning, since reading the entry
        // back must return the raw path as one argument.
        EXPECT_EQ(parse_exec(*entry), (std::vector<std::string>{c.program, "--hidden"}));
    }
    // An empty argument needs the pair of quotes, or splitting would lose it.
    EXPECT_EQ(sp::quote_exec_argument(""), "\"\"");
    EXPECT_EQ(sp::quote_exec_argument("--hidden"), "--hidden");

    // Some paths have no written form and come back as an error instead of an altered path. The
    // byte 0xFF cannot occur in UTF-8, so the second path is not text.
    auto eq = sp::exec_value("/opt/a=b/tidewell", {"--hidden"});
    ASSERT_FALSE(eq);
    EXPECT_EQ(eq.error(), "launch at login: the program path contains '=', which an autostart entry cannot hold");
    auto bytes = sp::exec_value("/opt/\xff/tidewell", {"--hidden"});
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "launch at login: the program path is not UTF-8 text");
}

TEST(Autostart, EntryContents) {
    auto entry = sp::autostart_entry("Tidemark", "/home/li/My Apps/100% tide/tidewell", {"--hidden"});
    ASSERT_TRUE(entry);
    // The whole text is compared, so key order and the final newline count too.
    EXPECT_EQ(*entry,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=Tidemark\n"
              "Exec=\"/home/li/My Apps/100%% tide/tidewell\" --hidden\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
}

TEST(Autostart, EnableDisableRoundTrip) {
    TempDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
    const fs::path program = "/home/li/Apps and Tools/100% tidewell/tidewell";
    sp::Autostart autostart("cn.morrowlab.tidewell", "Tidemark", program, {"--hidden"});
    const fs::path entry = config.path() / "autostart" / "cn.morrowlab.tidewell.desktop";
    EXPECT_EQ(autostart.entry_path(), entry);

    EXPECT_EQ(autostart.is_enabled(), false);
    ASSERT_TRUE(autostart.disable());  // nothing to remove is fine
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(autostart.is_enabled(), true);
    EXPECT_EQ(tw::test::read_file(entry), sp::autostart_entry("Tidemark", program, {"--hidden"}).value());
    EXPECT_EQ(parse_exec(tw::test::read_file(entry)), (std::vector<std::string>{program.string(), "--hidden"}));

    // Enabling again rewrites the entry in place; the folder holds just the entry.
    tw::test::write_file(entry, "stale");
    ASSERT_TRUE(autostart.enable());
    // rfind with start 0 can match only at the front, which makes it a starts-with test: "stale"
    // must be replaced, not appended to.
    EXPECT_EQ(tw::test::read_file(entry).rfind("[Desktop Entry]\n", 0), 0u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(entry.parent_path())) ++files;
    EXPECT_EQ(files, 1u);

    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(autostart.is_enabled(), false);
    EXPECT_FALSE(fs::exists(entry));

    // Without XDG_CONFIG_HOME the entry goes under ~/.config.
    TempDir home;
    ScopedEnv no_xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home_env("HOME", home.path().c_str());
    // The object was made while XDG_CONFIG_HOME was set, so this shows that the path is worked out
    // from the environment at each call.
    EXPECT_EQ(autostart.entry_path(), home.path() / ".config" / "autostart" / "cn.morrowlab.tidewell.desktop");
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(autostart.is_enabled(), true);

    // A program path the format cannot hold fails without writing.
    sp::Autostart bad("cn.morrowlab.tidewell.bad", "Tidemark", "/opt/a=b/tidewell", {"--hidden"});
    EXPECT_FALSE(bad.enable());
    // This id names its own file, so the entry enabled just before cannot affect the answer.
    EXPECT_EQ(bad.is_enabled(), false);
}

}  // namespace
