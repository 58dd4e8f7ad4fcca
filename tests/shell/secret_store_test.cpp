// The secret store against a real Secret Service (gnome-keyring-daemon on a private session bus started here),
// and its failure when no service is reachable.
#include <sys/stat.h>

#include <filesystem>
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

// The session's token where the secret service does not answer: kept in the program's own file (0600, written
// atomically), read back from it, and moved into the secret service as soon as one answers.
TEST(KeptSecrets, TheFileKeepsWhatTheStoreCannotAndHandsItOver) {
    tw::test::in_fresh_process([] {
        tw::test::PrivateSession session;  // a bus with no secret service on it yet
        ASSERT_TRUE(session.running());
        tw::test::TempDir data;
        const auto file = data.path() / "cn.morrowlab.tidewell" / "secrets.json";
        const sp::KeptSecrets kept(sp::SecretStore("cn.morrowlab.tidewell"), file);
        const std::string key = "tidewell_auth_v1.access_token";
        const std::string token = R"({"access_token":"tok-1","refresh_token":"rt-1"})";

        // Nothing anywhere: the read fails (it cannot say "none" for a store it could not ask).
        auto none = kept.get(key);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().rfind("no secret service is reachable: ", 0), 0u) << none.error();

        ASSERT_TRUE(kept.set(key, token));
        ASSERT_TRUE(kept.set("other", "x"));
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(file.parent_path())) ++entries;
        EXPECT_EQ(entries, 1u) << "no temporary file is left";
        EXPECT_EQ(lookup(sp::SecretStore("cn.morrowlab.tidewell"), key.c_str()).value_or("").rfind("<failed: ", 0), 0u);
        // A later start reads it back from the file.
        EXPECT_EQ(sp::KeptSecrets(sp::SecretStore("cn.morrowlab.tidewell"), file).get(key).value_or(std::nullopt),
                  std::optional<std::string>(token));
        ASSERT_TRUE(kept.remove("other"));
        EXPECT_EQ(kept.get(key).value_or(std::nullopt), std::optional<std::string>(token));

        // The secret service answers: the first read moves the token into it and empties the file.
        ASSERT_TRUE(session.start_keyring("tidewell-test-password"));
        EXPECT_EQ(kept.get(key).value_or(std::nullopt), std::optional<std::string>(token));
        EXPECT_FALSE(std::filesystem::exists(file));
        const sp::SecretStore store("cn.morrowlab.tidewell");
        EXPECT_EQ(lookup(store, key.c_str()), std::optional<std::string>(token));
        ASSERT_TRUE(kept.set(key, "tok-2"));
        EXPECT_EQ(lookup(store, key.c_str()), std::optional<std::string>("tok-2"));
        EXPECT_FALSE(std::filesystem::exists(file));
        ASSERT_TRUE(kept.remove(key));
        EXPECT_EQ(kept.get(key).value_or("<failed>"), std::optional<std::string>());
    });
}

}  // namespace
