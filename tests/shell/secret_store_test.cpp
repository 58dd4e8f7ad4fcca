// The secret store against a real Secret Service (gnome-keyring-daemon on a private session bus started here),
// and its failure when no service is reachable.
#include <string>

#include <gtest/gtest.h>

#include "private_session.hpp"
#include "shell/plugins/secret_store.hpp"

namespace {

namespace sp = tw::shell::plugins;

// The stored value, or "<failed: ...>" so that a failure shows in the comparison.
std::optional<std::string> lookup(const sp::SecretStore& store, const char* key) {
    auto r = store.get(key);
    if (!r) return "<failed: " + r.error() + ">";
    return *r;
}

TEST(SecretStore, RoundTripThroughGnomeKeyring) {
    tw::test::in_fresh_process([] {
        tw::test::PrivateSession session;
        ASSERT_TRUE(session.running());
        ASSERT_TRUE(session.start_keyring("tidewell-test-password"));

        sp::SecretStore store("cn.morrowlab.tidewell");
        auto absent = store.get("tidewell_auth_v1");
        ASSERT_TRUE(absent) << absent.error();
        EXPECT_FALSE(*absent);

        const std::string token = std::string("eyJhbGciOi.令牌.") + std::string(1, '\0') + "tail";
        ASSERT_TRUE(store.set("tidewell_auth_v1", token));
        ASSERT_TRUE(store.set("other_key", "x"));
        EXPECT_EQ(lookup(store, "tidewell_auth_v1"), std::optional<std::string>(token));

        // Overwriting keeps one secret for the key.
        ASSERT_TRUE(store.set("tidewell_auth_v1", "second"));
        EXPECT_EQ(lookup(store, "tidewell_auth_v1"), std::optional<std::string>("second"));
        EXPECT_EQ(lookup(store, "other_key"), std::optional<std::string>("x"));
        // Another application's secrets are apart.
        sp::SecretStore stranger("org.example.other");
        EXPECT_EQ(lookup(stranger, "tidewell_auth_v1"), std::optional<std::string>());

        ASSERT_TRUE(store.remove("tidewell_auth_v1"));
        EXPECT_EQ(lookup(store, "tidewell_auth_v1"), std::optional<std::string>());
        EXPECT_TRUE(store.remove("tidewell_auth_v1"));
        EXPECT_EQ(lookup(store, "other_key"), std::optional<std::string>("x"));
        ASSERT_TRUE(store.set("empty", ""));
        EXPECT_EQ(lookup(store, "empty"), std::optional<std::string>(""));
    });
}

TEST(SecretStore, ClearFailureWithoutASecretService) {
    tw::test::in_fresh_process([] {
        tw::test::PrivateSession session;  // a bus with nothing on it and nothing to activate
        ASSERT_TRUE(session.running());
        sp::SecretStore store("cn.morrowlab.tidewell");
        const std::string prefix = "no secret service is reachable: ";
        auto g = store.get("tidewell_auth_v1");
        ASSERT_FALSE(g);
        EXPECT_EQ(g.error().rfind(prefix, 0), 0u) << g.error();
        auto s = store.set("tidewell_auth_v1", "token");
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().rfind(prefix, 0), 0u) << s.error();
        auto r = store.remove("tidewell_auth_v1");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
    });
}

}  // namespace
