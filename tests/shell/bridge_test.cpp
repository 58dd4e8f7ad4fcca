/*
 * Follows a page's call across the bridge: text is parsed into a token, a command and a payload,
 * accepted only with the window's token on an app page, and answered by an `ok` envelope posted to
 * the main thread. parse_bridge_message reads the text, accept_message adds the token and address
 * checks, and BridgeResponder sends the first answer it is given. The remaining tests cover the
 * pieces around that path: base64, the start script with the page's values, event messages and
 * their listeners, and app addresses. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "shell/bridge.hpp"
#include "util/base64.hpp"

namespace tw::shell {
namespace {

TEST(BridgeMessage, ParsesRequests) {
    auto r = parse_bridge_message(R"({"v":1,"token":"t","cmd":"fetch_quotes","args":{"codes":["sh600000"]}})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->token, "t");
    EXPECT_EQ(r->command, "fetch_quotes");
    ASSERT_TRUE(std::holds_alternative<Json>(r->payload));
    EXPECT_EQ(std::get<Json>(r->payload), Json::parse(R"({"codes":["sh600000"]})"));

    // Absent or null arguments are an empty object.
    for (const char* text : {R"({"v":1,"token":"t","cmd":"x"})", R"({"v":1,"token":"t","cmd":"x","args":null})"}) {
        auto empty = parse_bridge_message(text);
        ASSERT_TRUE(empty) << text;
        EXPECT_EQ(std::get<Json>(empty->payload), Json::object()) << text;
    }
    // Arrays and other values pass as they are; the command table judges them.
    EXPECT_EQ(std::get<Json>(parse_bridge_message(R"({"v":1,"token":"t","cmd":"x","args":[1,2]})")->payload),
              Json::parse("[1,2]"));
}

TEST(BridgeMessage, BytesArgumentsBecomeARawPayload) {
    auto r = parse_bridge_message(R"({"v":1,"token":"t","cmd":"x","args":{"__bytes":"AAH/"}})");
    ASSERT_TRUE(r);
    ASSERT_TRUE(std::holds_alternative<Bytes>(r->payload));
    // Four characters of 6 bits make three bytes: A, A, H and / are 0, 0, 7 and 63, which join to
    // 00 01 FF.
    EXPECT_EQ(std::get<Bytes>(r->payload), (Bytes{0x00, 0x01, 0xFF}));
    auto empty = parse_bridge_message(R"({"v":1,"token":"t","cmd":"x","args":{"__bytes":""}})");
    ASSERT_TRUE(empty && std::holds_alternative<Bytes>(empty->payload));
    EXPECT_TRUE(std::get<Bytes>(empty->payload).empty());
    // An object that merely has a "__bytes" key next to others is plain JSON.
    auto mixed = parse_bridge_message(R"({"v":1,"token":"t","cmd":"x","args":{"__bytes":"AA==","b":1}})");
    ASSERT_TRUE(mixed && std::holds_alternative<Json>(mixed->payload));
    // One character carries 6 bits, less than a byte, so it is not base64; the whole message is
    // refused rather than passed on as plain JSON.
    EXPECT_FALSE(parse_bridge_message(R"({"v":1,"token":"t","cmd":"x","args":{"__bytes":"A"}})"));
}

TEST(BridgeMessage, RefusesMalformedMessages) {
    // The version must be the number 1, so a missing one, 2 and "1" all fail; token and command
    // must be strings. The last text is an ordinary literal because a raw one would keep \xff as
    // four characters instead of one invalid byte.
    for (const char* text :
         {"", "null", "[]", "{", R"("text")", R"({"token":"t","cmd":"x"})", R"({"v":2,"token":"t","cmd":"x"})",
          R"({"v":"1","token":"t","cmd":"x"})", R"({"v":1,"cmd":"x"})", R"({"v":1,"token":5,"cmd":"x"})",
          R"({"v":1,"token":"t"})", R"({"v":1,"token":"t","cmd":null})", "{\"v\":1,\"token\":\"t\",\"cmd\":\"\xff\"}"})
        EXPECT_FALSE(parse_bridge_message(text)) << text;
}

// A page's arguments nested past the JSON limit: the message is still answered, with an argument error.
TEST(BridgeMessage, DeepArgumentsAreRefusedWithAnArgumentError) {
    // Without a depth limit, a parser that recurses once per level could run out of stack on
    // 100,000 levels.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    auto r = parse_bridge_message(R"({"v":1,"token":"t","cmd":"auth_request","args":{"args":{"body":)" + deep + "}}}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->token, "t");
    EXPECT_EQ(r->command, "auth_request");
    // The parse succeeds so that the token can still be checked and the page gets an answer; the
    // error travels in refusal with the command's name.
    EXPECT_EQ(r->refusal, "invalid args `args` for command `auth_request`: nested deeper than 512 levels");
    auto bare = parse_bridge_message(R"({"v":1,"token":"t","cmd":"x","args":)" + deep + "}");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->refusal, "invalid args `args` for command `x`: nested deeper than 512 levels");
    // At the limit the arguments pass: the message is level 1, so 511 levels of arguments.
    auto at_limit = parse_bridge_message(R"({"v":1,"token":"t","cmd":"x","args":)" + std::string(511, '[') +
                                         std::string(511, ']') + "}");
    ASSERT_TRUE(at_limit);
    EXPECT_FALSE(at_limit->refusal);
    // Without a token the deep message is dropped like any other.
    EXPECT_FALSE(parse_bridge_message(R"({"v":1,"cmd":"x","args":)" + deep + "}"));
}

TEST(BridgeMessage, AcceptsOnlyTheWindowsTokenOnAnAppPage) {
    const std::string msg = R"({"v":1,"token":"good","cmd":"plugin:app|version"})";
    EXPECT_TRUE(accept_message(msg, "tidewell://localhost/index.html?view=ticker", "good"));
    EXPECT_TRUE(accept_message(msg, "tidewell://localhost", "good"));

    auto wrong = accept_message(msg, "tidewell://localhost/index.html", "other");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "`plugin:app|version`: wrong token");
    // An empty token is refused even when the expected one is empty too, so equality alone is not
    // enough.
    EXPECT_FALSE(accept_message(R"({"v":1,"token":"","cmd":"x"})", "tidewell://localhost/", ""));

    // Each address comes with the right token, so the address alone decides. The host must end
    // after "localhost", which rules out "localhost.evil" and "localhostx", and an upper-case
    // scheme does not match.
    for (const char* uri :
         {"https://example.com/", "about:blank", "tidewell://localhost.evil/", "tidewell://localhostx/",
          "tidewell://evil/", "TIDEWELL://localhost/", "file:///index.html", "", "data:text/html,x"}) {
        auto r = accept_message(msg, uri, "good");
        ASSERT_FALSE(r) << uri;
        EXPECT_EQ(r.error(), "`plugin:app|version`: page is not an app page") << uri;
    }
}

TEST(BridgeReplies, Encoding) {
    EXPECT_EQ(encode_resolve(nullptr), R"({"ok":true,"value":null})");
    EXPECT_EQ(encode_resolve(Json::parse(R"({"b":1,"a":[0.1]})")), R"({"ok":true,"value":{"b":1,"a":[0.1]}})");
    EXPECT_EQ(encode_reject("Command x not found"), R"({"ok":false,"error":"Command x not found"})");
    EXPECT_EQ(encode_reject(Json::parse(R"({"code":"SOURCE_EMPTY"})")),
              R"({"ok":false,"error":{"code":"SOURCE_EMPTY"}})");
    // Bytes that are not UTF-8 never break the reply.
    EXPECT_EQ(encode_resolve(std::string("a\xff")), "{\"ok\":true,\"value\":\"a\xEF\xBF\xBD\"}");
}

TEST(BridgeReplies, ResponderAnswersOnceThroughPost) {
    // These stand in for the main thread's queue and the page. The responder's lambdas hold
    // references to both, so they are declared before it.
    std::vector<std::function<void()>> posted;
    std::vector<std::string> delivered;
    BridgeResponder r([&](std::function<void()> t) { posted.push_back(std::move(t)); },
                      [&](std::string text) { delivered.push_back(std::move(text)); });
    // The first answer wins; the later two are dropped before they are posted, which is why one
    // task is queued, not three.
    r.resolve(1);
    r.reject("late");
    r.resolve(2);
    EXPECT_TRUE(delivered.empty());  // nothing reaches the page before the main thread runs the task
    ASSERT_EQ(posted.size(), 1u);
    posted[0]();
    EXPECT_EQ(delivered, (std::vector<std::string>{R"({"ok":true,"value":1})"}));
}

TEST(Base64, RoundTrip) {
    // Lengths 0 to 39 cover each remainder by 3, so encodings with no, one and two `=` all occur.
    // The cast below keeps the low 8 bits: i = 7 gives 270, stored as 14.
    for (std::size_t n = 0; n < 40; ++n) {
        std::vector<std::uint8_t> bytes(n);
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
        const auto text = util::base64_encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(util::base64_decode(text), bytes) << text;
    }
    EXPECT_EQ(util::base64_encode(std::vector<std::uint8_t>{'M', 'a', 'n'}), "TWFu");
    // In turn: a lone character, data after padding, padding first, text after a finished group, a
    // character outside the alphabet, and too much padding.
    for (const char* bad : {"A", "AB=C", "=AAA", "AA==AAAA", "AA*A", "A==="})
        EXPECT_FALSE(util::base64_decode(bad)) << bad;
}

TEST(InitScript, CarriesThePageValuesAsJsonStrings) {
    const auto script =
        init_script({"ma\"in", "tok</script>", "linux", "1.1.3", "https://api.example", "https://cdn.example"});
    EXPECT_NE(script.find(R"(var token = "tok</script>";)"), std::string::npos);
    EXPECT_NE(script.find(R"(label: "ma\"in")"), std::string::npos);
    EXPECT_NE(script.find(R"(apiBase: "https://api.example")"), std::string::npos);
    EXPECT_NE(script.find(R"(contentBase: "https://cdn.example")"), std::string::npos);
    // A marker still in the text would mean that its value was not filled in.
    for (const char* marker : {"@TOKEN@", "@LABEL@", "@PLATFORM@", "@SHELL_VERSION@", "@API_BASE@", "@CONTENT_BASE@"})
        EXPECT_EQ(script.find(marker), std::string::npos) << marker;
    EXPECT_NE(script.find("Object.freeze"), std::string::npos);
}

TEST(EventMessage, Shape) {
    EXPECT_EQ(event_message("ticker:data", Json::parse(R"({"a":1})"), std::string("main")),
              R"({"event":"ticker:data","payload":{"a":1},"source":"main"})");
    EXPECT_EQ(event_message("notification-navigation-wakeup", nullptr, std::nullopt),
              R"({"event":"notification-navigation-wakeup","payload":null,"source":null})");
}

TEST(EventListeners, OnlyListeningWindowsReceive) {
    EventListeners l;
    l.listen("main", "ticker:ready", 1);
    // Two listeners for one event in the same window make windows_for name that window once, not
    // twice.
    l.listen("main", "ticker:ready", 2);
    l.listen("ticker", "ticker:data", 1);
    EXPECT_EQ(l.windows_for("ticker:ready"), (std::vector<std::string>{"main"}));
    EXPECT_EQ(l.windows_for("ticker:data"), (std::vector<std::string>{"ticker"}));
    EXPECT_TRUE(l.windows_for("analytics:track").empty());

    EXPECT_TRUE(l.unlisten("main", "ticker:ready", 1));
    EXPECT_TRUE(l.listens("main", "ticker:ready"));  // listener 2 remains
    // unlisten reports whether it removed something, so repeating it gives false, as does an
    // unknown window.
    EXPECT_FALSE(l.unlisten("main", "ticker:ready", 1));
    EXPECT_TRUE(l.unlisten("main", "ticker:ready", 2));
    EXPECT_FALSE(l.listens("main", "ticker:ready"));
    EXPECT_FALSE(l.unlisten("nobody", "x", 1));

    l.forget_window("ticker");
    EXPECT_TRUE(l.windows_for("ticker:data").empty());
}

TEST(AppUri, Rules) {
    // The leading slash is optional; either form gives exactly one after the host.
    EXPECT_EQ(app_url("index.html?view=ticker"), "tidewell://localhost/index.html?view=ticker");
    EXPECT_EQ(app_url("/index.html"), "tidewell://localhost/index.html");
    EXPECT_TRUE(is_app_uri("tidewell://localhost/"));
    EXPECT_FALSE(is_app_uri("tidewell://localhost:8080/"));
    EXPECT_EQ(make_token().size(), 64u);
    EXPECT_NE(make_token(), make_token());
}

}  // namespace
}  // namespace tw::shell
