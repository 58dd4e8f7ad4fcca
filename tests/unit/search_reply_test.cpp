/*
 * Checks how a search suggestion reply is read from JSON text into items, and which exact message
 * comes back when it is refused. Two helpers take the same path from opposite sides: one expects
 * success and hands the parsed reply on to be turned into items, the other expects failure and
 * returns the error text. The cases show that a struct may arrive as an object with named members
 * or as an array with values by position, that unknown members are ignored, and that one fault
 * rejects the reply as a whole.
 */
#include "market/search/suggest_reply.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fakes/search_fakes.hpp"

namespace {

using namespace tw::market;

// A refused body is reported as a test failure and gives an empty list, so the caller can go on.
// EXPECT is needed here because the ASSERT macros return without a value and do not compile in a
// function that has a result.
std::vector<SuggestItem> items_of(std::string_view body) {
    auto r = read_suggest_response(body);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error()) << " for " << body;
    return r ? suggest_items(std::move(*r)) : std::vector<SuggestItem>{};
}

// Counterpart of items_of: a body that is unexpectedly accepted fails the test and yields an empty
// string.
std::string error_of(std::string_view body) {
    auto r = read_suggest_response(body);
    EXPECT_FALSE(r.has_value()) << body;
    return r ? "" : r.error();
}

TEST(SuggestReply, EmptyShapesGiveNoItems) {
    // A missing table, a null table and a null Data read as zero items, not as errors. The
    // bracketed bodies are positional: [null] is a reply whose table is null, [[null]] a table
    // whose Data is null.
    for (const char* body : {R"({})", R"({"QuotationCodeTable":null})", R"({"QuotationCodeTable":{}})",
                             R"({"QuotationCodeTable":{"Data":null}})", R"({"QuotationCodeTable":{"Data":[]}})",
                             R"([null])", R"([[null]])", " {} \r\n\t"}) {
        EXPECT_TRUE(items_of(body).empty()) << body;
    }
}

TEST(SuggestReply, ReadsItemsInOrderSkippingUnknownMembers) {
    const std::string body = tw::test::suggest_body_mixed();
    auto items = items_of(body);
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0].code, "600519");
    EXPECT_EQ(items[0].name, "贵州茅台");
    EXPECT_EQ(items[0].pinyin, "GZMT");
    EXPECT_EQ(items[0].quote_id, "1.600519");
    EXPECT_EQ(items[0].classify, "AStock");
    EXPECT_EQ(items[0].jys, std::nullopt);      // sent as null
    EXPECT_EQ(items[0].type_us, std::nullopt);  // not sent
    EXPECT_EQ(items[6].type_us, "5");
    EXPECT_EQ(items[6].jys, "NYSE ARCA");

    // Unknown members at every level (nested known key names inside them included) read the same as none.
    const std::string lean =
        R"({"QuotationCodeTable":{"Data":[{"Code":"600519","Name":"贵州茅台","PinYin":"GZMT","Classify":"AStock",)"
        R"("QuoteID":"1.600519","SecurityTypeName":"沪A","SecurityType":"1"}]}})";
    // The traps are a numeric Code inside Extra, a repeated Zz, and the keys quoteid and data,
    // which differ from known names by case alone. None of them may count as a type error or a
    // duplicate.
    const std::string noisy =
        R"({"x":[1,{"QuotationCodeTable":5}],"QuotationCodeTable":{"Status":0,"Data":[{"Extra":{"Code":1,"Name":null},)"
        R"("Code":"600519","Name":"贵州茅台","PinYin":"GZMT","Classify":"AStock","QuoteID":"1.600519","Zz":[],)"
        R"("Zz":true,"SecurityTypeName":"沪A","SecurityType":"1","quoteid":7}],"data":{}},"Tail":null})";
    EXPECT_EQ(items_of(lean), items_of(noisy));
}

TEST(SuggestReply, OptionalFieldsNullOrMissingAreAbsent) {
    auto items = items_of(
        R"({"QuotationCodeTable":{"Data":[{"Code":"1","Name":"n","PinYin":null,"Classify":null,"QuoteID":null,)"
        R"("SecurityTypeName":null,"SecurityType":null,"TypeUS":null,"JYS":null},{"Name":"","Code":""}]}})");
    ASSERT_EQ(items.size(), 2u);
    // Null and a missing key give the same absent value, so setting the first two members is
    // enough for the comparison. The second item shows that empty strings satisfy the required
    // fields and that key order does not matter.
    EXPECT_EQ(items[0], (SuggestItem{"1", "n"}));
    EXPECT_EQ(items[1], (SuggestItem{"", ""}));
}

TEST(SuggestReply, PositionalRecords) {
    // The nine values stand for the members in a fixed order. An absent optional value still needs
    // a null as placeholder, since a shorter array is refused.
    auto items = items_of(R"({"QuotationCodeTable":{"Data":[["600519","贵州茅台","GZMT","AStock","1.600519",)"
                          R"("沪A","1",null,null]]}})");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].code, "600519");
    EXPECT_EQ(items[0].security_type, "1");
    EXPECT_EQ(items[0].jys, std::nullopt);

    // The four brackets are, from the outside in, the reply, the table, Data and one item.
    EXPECT_EQ(items_of(R"([[[["a","b",null,null,null,null,null,null,null]]]])").size(), 1u);
}

TEST(SuggestReply, RefusalsNameTheFault) {
    struct Case {
        const char* body;
        const char* error;
    };
    // Code and Name are required strings, so null is refused there while optional fields take it.
    // Duplicates go by key whatever the values are: two null tables still clash. In an empty item
    // both are missing and Code is the one reported. Arrays fail differently by length: eight
    // values give a length error, ten give trailing characters, because the tenth is met where the
    // array should close.
    const Case cases[] = {
        {R"({"QuotationCodeTable":{"Data":[{"Code":600519,"Name":"x"}]}})",
         "invalid type: integer `600519`, expected a string"},
        {R"({"QuotationCodeTable":{"Data":[{"Code":"1","Name":"x","PinYin":2.5}]}})",
         "invalid type: floating point `2.5`, expected a string"},
        {R"({"QuotationCodeTable":{"Data":[{"Code":"1","Name":"x","JYS":true}]}})",
         "invalid type: boolean `true`, expected a string"},
        {R"({"QuotationCodeTable":{"Data":[{"Code":"1","Name":"x","JYS":{}}]}})",
         "invalid type: map, expected a string"},
        {R"({"QuotationCodeTable":{"Data":[{"Code":"1","Name":null}]}})", "invalid type: null, expected a string"},
        {R"({"QuotationCodeTable":{"Data":[{"Name":"x"}]}})", "missing field `Code`"},
        {R"({"QuotationCodeTable":{"Data":[{}]}})", "missing field `Code`"},
        {R"({"QuotationCodeTable":{"Data":[{"Code":"1"}]}})", "missing field `Name`"},
        {R"({"QuotationCodeTable":{"Data":[{"Code":"1","Code":"2","Name":"x"}]}})", "duplicate field `Code`"},
        {R"({"QuotationCodeTable":{"Data":[{"Code":"1","Name":"x","QuoteID":"1.1","QuoteID":null}]}})",
         "duplicate field `QuoteID`"},
        {R"({"QuotationCodeTable":{"Data":[],"Data":[]}})", "duplicate field `Data`"},
        {R"({"QuotationCodeTable":null,"QuotationCodeTable":null})", "duplicate field `QuotationCodeTable`"},
        {R"({"QuotationCodeTable":{"Data":{}}})", "invalid type: map, expected a sequence"},
        {R"({"QuotationCodeTable":{"Data":"x"}})", "invalid type: string \"x\", expected a sequence"},
        {R"({"QuotationCodeTable":[]})", "invalid length 0, expected struct QuotationCodeTable with 1 element"},
        {R"({"QuotationCodeTable":7})", "invalid type: integer `7`, expected struct QuotationCodeTable"},
        {R"({"QuotationCodeTable":{"Data":[null]}})", "invalid type: null, expected struct SuggestItem"},
        {R"({"QuotationCodeTable":{"Data":[["a","b","c","d","e","f","g","h"]]}})",
         "invalid length 8, expected struct SuggestItem with 9 elements"},
        {R"([])", "invalid length 0, expected struct SuggestResponse with 1 element"},
        {R"(null)", "invalid type: null, expected struct SuggestResponse"},
        {R"("text")", "invalid type: string \"text\", expected struct SuggestResponse"},
        {R"([null,1])", "trailing characters"},
        {R"({"QuotationCodeTable":{"Data":[["a","b",null,null,null,null,null,null,null,null]]}})",
         "trailing characters"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.body), c.error) << c.body;

    // One bad item loses the whole reply.
    EXPECT_FALSE(
        read_suggest_response(R"({"QuotationCodeTable":{"Data":[{"Code":"1","Name":"a"},{"Code":2,"Name":"b"}]}})")
            .has_value());
}

TEST(SuggestReply, SyntaxAndTrailingText) {
    EXPECT_TRUE(read_suggest_response("{}  \n").has_value());
    // A byte order mark is refused, and so is a raw 0xff inside the string of an unknown member.
    // That byte cannot occur in valid UTF-8, so searching the message for it shows whether input
    // bytes were copied through.
    for (const char* body :
         {"{} x", "{}{}", "", "{", "{\"QuotationCodeTable\":}", "\xEF\xBB\xBF{}", "{\"a\":\"\xff\"}"}) {
        auto r = read_suggest_response(body);
        ASSERT_FALSE(r.has_value()) << body;
        // Messages are valid UTF-8 whatever the input bytes were.
        EXPECT_EQ(r.error().find('\xff'), std::string::npos);
    }
}

}  // namespace
