// Texts holding U+0000 are refused with 400 on both engines (PostgreSQL would cut a bound text at it, SQLite keep
// it whole); a body without one is taken as before.
#include <gtest/gtest.h>

#include "backend_harness.hpp"

namespace tw::test {
namespace {

// Adds nothing to the base fixture; a class of its own gives the suite its name and lets it be
// instantiated for the engines below.
class NulTexts : public BackendTest {};

TEST_P(NulTexts, ABodyWithANulInAnyTextIsRefused) {
    const auto token = sign_in("13800000001");
    // The length is given because a string built from the bare literal would end at the NUL and
    // hold only "a".
    const std::string nul("a\0b", 3);
    const Json entry{{"market", "sh"}, {"symbol", "600519"}, {"code", "600519"}, {"pinned", false}, {"order", 0}};
    Json nested = entry;
    // Six characters, as many as in "600519", so the length does not set it apart from a good
    // symbol.
    nested["symbol"] = "600" + nul;
    struct Case {
        const char* name;
        const char* method;
        const char* target;
        Json body;
        const char* code;
        const char* field;  // named in the message
    };
    // The nested case puts a good entry before the bad one and expects the message to name the
    // outer field, codes. The error code follows the route: alerts answer with their own.
    const Case cases[] = {
        {"a top-level text", "POST", "/api/auth/login",
         Json{{"phone", "13800000001"}, {"password", "secret1"}, {"device_id", nul}}, "INVALID_REQUEST", "device_id"},
        {"a text deep in a list", "PUT", "/api/watchlist",
         Json{{"codes", Json::array({entry, nested})}, {"updated_at", nullptr}, {"schema_version", 2}},
         "INVALID_REQUEST", "codes"},
        {"an optional text", "POST", "/api/alerts",
         Json{{"code", "600519"}, {"target_price", 10.5}, {"condition", "above"}, {"note", nul}}, "ALERTS_BAD_REQUEST",
         "note"},
        {"a key", "POST", "/api/auth/login",
         Json{{"phone", "13800000001"}, {"password", "secret1"}, {"device_id", "d"}, {nul, 1}}, "INVALID_REQUEST",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = call(c.method, c.target, c.body, token);
        EXPECT_EQ(r.status, 400) << r.raw;
        // A reply without an error member reads as an empty string and fails the comparison with
        // its raw text shown.
        EXPECT_EQ(r.body.value("error", ""), c.code) << r.raw;
        // Null for the case with the NUL in a key, where the message is not checked.
        if (c.field != nullptr) {
            EXPECT_NE(r.body.value("message", "").find(c.field), std::string::npos) << r.raw;
        }
    }
    // Nothing of them was stored; the same bodies without the NUL are taken.
    EXPECT_EQ(call("GET", "/api/watchlist", std::nullopt, token).body["codes"], Json::array());
    // The refused alert must not have left a rule behind.
    EXPECT_EQ(call("GET", "/api/alerts", std::nullopt, token).body["rules"], Json::array());
    const auto saved =
        call("PUT", "/api/watchlist",
             Json{{"codes", Json::array({entry})}, {"updated_at", nullptr}, {"schema_version", 2}}, token);
    EXPECT_EQ(saved.status, 200) << saved.raw;
    // The note holds U+0001, so only the NUL is refused and other control characters are stored
    // and returned unchanged. The literal is split because \x01b would be read as the single
    // escape 0x1B.
    const auto rule = call("POST", "/api/alerts",
                           Json{{"code", "600519"},
                                {"target_price", 10.5},
                                {"condition", "above"},
                                {"note",
                                 "a\x01"
                                 "b"}},
                           token);
    // Must hold before the next line, which reads the first rule of the list.
    ASSERT_EQ(rule.status, 200) << rule.raw;
    EXPECT_EQ(call("GET", "/api/alerts", std::nullopt, token).body["rules"][0]["note"],
              "a\x01"
              "b");
}

INSTANTIATE_TEST_SUITE_P(Engines, NulTexts, testing::Values(EngineKind::Sqlite, EngineKind::Postgres), engine_label);

}  // namespace
}  // namespace tw::test
