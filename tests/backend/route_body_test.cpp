// The JSON body read with a route's own 400 code: the plain readers' refusals and messages under that code, and a
// body that keeps reading its own object once copied or moved.
#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>

#include "backend/http/body.hpp"

namespace tw::test {
namespace {

using namespace tw::backend;

Request with_body(std::string body) {
    Request r;
    r.method = "POST";
    r.body = std::move(body);
    return r;
}

// Three readers get the same body: the plain one, json_body with a code and json_body without. The
// message must agree in all three, and the code must differ from the plain one only where it was
// passed in.
TEST(RouteBody, RefusalsCarryTheRoutesCodeAndThePlainReadersMessage) {
    for (const std::string& body : {std::string("{code"), std::string("[1]"), std::string("\"text\""),
                                    std::string(R"({"a\u0000":1})"), std::string(R"({"a":["x\u0000"]})")}) {
        const Request r = with_body(body);
        auto plain = json_object_body(r);
        ASSERT_FALSE(plain.has_value()) << body;
        auto coded = json_body(r, "X_BAD_REQUEST");
        ASSERT_FALSE(coded.has_value()) << body;
        EXPECT_EQ(coded.error().status, 400) << body;
        EXPECT_EQ(coded.error().code, "X_BAD_REQUEST") << body;
        EXPECT_EQ(coded.error().message, plain.error().message) << body;
        auto standard = json_body(r);
        ASSERT_FALSE(standard.has_value()) << body;
        EXPECT_EQ(standard.error().code, plain.error().code) << body;
        EXPECT_EQ(standard.error().message, plain.error().message) << body;
    }
    // An empty body is not a refusal: it reads as an empty object.
    auto empty = json_body(with_body(""), "X_BAD_REQUEST");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->json().is_object() && empty->json().empty());
}

TEST(RouteBody, FieldsFailWithTheRoutesCode) {
    // The values have the wrong type on purpose: count is the text "3", which is refused as an
    // integer although 3 lies within 0 to 9.
    auto body = json_body(with_body(R"({"name":"x","count":"3","list":1})"), "X_BAD_REQUEST");
    ASSERT_TRUE(body.has_value());
    const Json object = body->json();
    const Fields plain(object);
    struct Case {
        const char* what;
        std::expected<void, ApiError> coded, standard;
    };
    // The readers return different value types; dropping the value leaves one type that fits a
    // single table.
    auto failure = [](const auto& result) -> std::expected<void, ApiError> {
        if (result) return {};
        return std::unexpected(result.error());
    };
    const Case cases[] = {
        {"absent text", failure(body->text("missing")), failure(plain.text("missing"))},
        {"boolean of a text", failure(body->boolean("name")), failure(plain.boolean("name"))},
        {"integer of a text", failure(body->integer("count", 0, 9)), failure(plain.integer("count", 0, 9))},
        {"list of a number", failure(body->array("list")), failure(plain.array("list"))},
        {"optional text of a number", failure(body->optional_text("list")), failure(plain.optional_text("list"))},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.coded.has_value()) << c.what;
        ASSERT_FALSE(c.standard.has_value()) << c.what;
        EXPECT_EQ(c.coded.error().status, 400) << c.what;
        EXPECT_EQ(c.coded.error().code, "X_BAD_REQUEST") << c.what;
        EXPECT_EQ(c.standard.error().code, "INVALID_REQUEST") << c.what;
        EXPECT_EQ(c.coded.error().message, c.standard.error().message) << c.what;
    }
    EXPECT_EQ(body->text("name"), "x");
}

TEST(RouteBody, ACopiedOrMovedBodyReadsItsOwnObject) {
    // Declared outside the block so that both outlive the body they were made from. The copy is
    // taken first, while the source still holds its object.
    std::optional<JsonBody> moved, copied;
    {
        auto body = json_body(with_body(R"({"name":"x"})"), "X_BAD_REQUEST");
        ASSERT_TRUE(body.has_value());
        copied.emplace(*body);
        moved.emplace(std::move(*body));
    }
    for (const JsonBody* b : {&*moved, &*copied}) {
        EXPECT_EQ(b->text("name"), "x");
        EXPECT_EQ(b->code(), "X_BAD_REQUEST");
        // Comparing addresses, not values, shows that find looks into this body's own object; a
        // pointer kept from the source would differ.
        EXPECT_EQ(b->find("name"), &b->json().at("name"));
    }
}

}  // namespace
}  // namespace tw::test
