/*
 * Builds the command access table and pins down which window may call which command, so that a
 * change to the permissions shows up as a failed expectation. The checks go from totals per window
 * to single keys allowed or refused, then to the URL scope held by the same table. The glob
 * matcher and the refusal texts are free functions, tested without a table.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/access_table.hpp"

namespace tw::config {
namespace {

// GoogleTest makes a new fixture object for each test, so every test gets a newly built table.
class AccessTableTest : public ::testing::Test {
protected:
    CommandAccessTable table = build_command_access_table();
};

TEST_F(AccessTableTest, CountsPerWindow) {
    // The totals move together: a command added for both windows raises 129 and 95, one for main
    // alone raises only the 129s. The difference, 129 - 95 = 34, is the number of entries closed
    // to the ticker.
    EXPECT_EQ(table.entries().size(), 129u);
    EXPECT_EQ(table.count_for("main"), 129u);
    EXPECT_EQ(table.count_for("ticker"), 95u);
    EXPECT_EQ(table.count_for("other"), 0u);
    for (const auto& e : table.entries()) {
        EXPECT_EQ(e.context, CallOrigin::local) << e.key;
        EXPECT_TRUE(e.webviews.empty()) << e.key;
        // front() needs a non-empty list, so an entry must name at least one window, with main
        // first.
        EXPECT_EQ(e.windows.front(), "main") << e.key;
    }
}

TEST_F(AccessTableTest, TickerIsRefusedMainOnlyCommands) {
    for (const char* key :
         {"plugin:window|minimize", "plugin:window|set_focus", "plugin:window|center", "plugin:window|set_decorations",
          "plugin:autostart|enable", "plugin:autostart|is_enabled", "plugin:notification|is_permission_granted",
          "plugin:notification|notify", "plugin:opener|open_url", "plugin:process|restart", "plugin:process|exit",
          "plugin:updater|check", "plugin:updater|download_and_install", "plugin:secret|get", "plugin:secret|set",
          "plugin:secret|delete"}) {
        // Main being allowed proves that the key exists, so the ticker's refusal below can't come
        // from a misspelled key.
        EXPECT_TRUE(table.allows(key, "main")) << key;
        EXPECT_FALSE(table.allows(key, "ticker")) << key;
    }
}

TEST_F(AccessTableTest, TickerMayMoveResizeShowHideCloseAndUseEvents) {
    for (const char* key :
         {"plugin:window|set_position", "plugin:window|set_size", "plugin:window|show", "plugin:window|hide",
          "plugin:window|close", "plugin:window|set_always_on_top", "plugin:window|start_dragging",
          "plugin:window|scale_factor", "plugin:window|current_monitor", "plugin:event|emit", "plugin:event|emit_to",
          "plugin:event|listen", "plugin:event|unlisten", "plugin:app|version", "plugin:tray|set_tooltip",
          "plugin:menu|popup"}) {
        EXPECT_TRUE(table.allows(key, "ticker")) << key;
        EXPECT_TRUE(table.allows(key, "main")) << key;
    }
}

TEST_F(AccessTableTest, UnknownKeysLabelsAndRemoteCallsAreRefused) {
    // The test above shows this key allowed for main, so each refusal here comes from the one part
    // that differs: label, origin or letter case.
    EXPECT_FALSE(table.allows("plugin:window|set_size", "settings"));
    EXPECT_FALSE(table.allows("plugin:window|set_size", "Main"));
    EXPECT_FALSE(table.allows("plugin:window|set_size", "main", CallOrigin::remote));
    EXPECT_FALSE(table.allows("plugin:window|Set_Size", "main"));
    EXPECT_FALSE(table.allows("plugin:fs|read_file", "main"));
    EXPECT_FALSE(table.allows("fetch_quotes", "main"));  // own commands are not in the table
    EXPECT_EQ(table.find("plugin:window|unknown"), nullptr);
}

TEST_F(AccessTableTest, OpenerScope) {
    const auto& scope = table.opener_scope();
    for (const char* url :
         {"https://example.com/a?b=c", "http://example.com", "mailto:someone@example.com", "tel:+86 10 1234"})
        EXPECT_TRUE(scope.allows(url)) << url;
    // Schemes match by case, and "https:" without the two slashes isn't enough.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com", "HTTPS://example.com", "",
                            "https:example.com"})
        EXPECT_FALSE(scope.allows(url)) << url;
}

// The pattern must cover the whole text, and a star may match nothing. "a*b*c" refuses "axcxb"
// because no c follows the b.
TEST(GlobMatch, Cases) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"*", "", true},           {"a*", "a", true},    {"a*c", "abbbc", true},
        {"a*c", "abbbd", false},   {"*b*", "abc", true}, {"a*b*c", "axbxc", true},
        {"a*b*c", "axcxb", false}, {"abc", "ab", false}, {"http://*", "http://", true},
        {"**", "x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(AccessTexts, FixedWording) {
    EXPECT_EQ(not_allowed_by_acl("plugin:window|minimize"), "Command plugin:window|minimize not allowed by ACL");
    EXPECT_EQ(command_not_found("Fetch_quotes"), "Command Fetch_quotes not found");
    EXPECT_EQ(not_allowed_to_open_url("file:///x"), "Not allowed to open url file:///x");
}

}  // namespace
}  // namespace tw::config
