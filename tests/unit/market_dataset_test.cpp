/*
 * Checks the steps that turn a datacenter reply into the JSON envelope of a dataset. The row list
 * is located in the reply, single fields are read from its rows, and typed rows are wrapped
 * together with the resolved security and the source. Field readers return nullopt for what they
 * refuse, and the list lookup returns nullptr for a malformed reply, which callers must keep apart
 * from a valid empty list. Each step is tested on its own with literal JSON, and the building of
 * request addresses is covered at the end.
 */
#include "market/market_dataset.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "market/request_url.hpp"
#include "util/json_dump.hpp"

namespace tw::market {

// A row type of the test's own: the envelope writer only needs the row's to_json.
struct ProbeRow {
    std::string date;
    std::optional<double> value;
    bool operator==(const ProbeRow&) const = default;
};
// Has to live in the same namespace as ProbeRow, because the JSON library finds it by
// argument-dependent lookup.
void to_json(Json& j, const ProbeRow& r) {
    j = Json::object();
    j["date"] = r.date;
    // An absent value is written as null, so the key is present in every row.
    j["value"] = number_or_null(r.value);
}

}  // namespace tw::market

namespace {

using tw::Json;
using namespace tw::market;
using tw::util::dump_json;

TEST(MarketDataset, WriterKeepsKeyOrderAndRowOrder) {
    // The padded code and the upper-case market are normalised here, and the envelope below shows
    // "600519" and "sh".
    auto target = resolve_code_market(" 600519 ", "SH").value();
    auto d = make_dataset<ProbeRow>("dragon_tiger", target, "", "2024-03-15", "https://h/api?x=1",
                                    {{"2024-03-15", 1.5}, {"2024-02-01", std::nullopt}});
    // Comparing the dumped text, not parsed JSON, is what makes the key order part of the test.
    // The source name is not among the arguments of make_dataset; just the address is passed.
    EXPECT_EQ(dump_json(Json(d)),
              R"({"kind":"dragon_tiger","code":"600519","market":"sh","name":"","dataDate":"2024-03-15",)"
              R"("source":{"name":"东方财富","url":"https://h/api?x=1"},)"
              R"("records":[{"date":"2024-03-15","value":1.5},{"date":"2024-02-01","value":null}]})");

    auto bj = resolve_code_market("830799", "bj").value();
    EXPECT_EQ(make_dataset<ProbeRow>("fund_flow", bj, "n", "d", "u", {}).market, "bj");
}

TEST(MarketDataset, RowReadingRules) {
    // One row gathers all the field shapes, and the key names describe the value held. The readers
    // below are run against the same row, so a changed value can affect several tables.
    const Json row = Json::parse(R"({
        "CLOSE_PRICE": 12.3, "CLOSE_TEXT": "12.30", "PADDED": " 7 ", "DASH": "-", "EMPTY": "", "THOUSANDS": "1,234",
        "PERCENT": "5%", "NAN": "NaN", "INF": "inf", "BIG": "1e999", "TINY": "1e-400", "EXP": "-2.5E3", "INT": 42,
        "BOOL": true, "NULL": null, "LIST": [1], "OBJ": {"a": 1},
        "REASON": "  涨幅偏离  ", "BLANK": "   ", "NUMTEXT": 3, "FRACTEXT": 2.5,
        "DATE_TIME": "2024-03-15 00:00:00", "DATE": "2024-03-15", "NODASH": "20240315", "SLASH": "2024/03/15",
        "SHORT": "2024-3-15", "DATE_NUM": 20240315
    })");
    struct NumberCase {
        const char* key;
        std::optional<double> want;
    };
    // A text counts when all of it, after trimming, is a finite number; "1,234" is refused and not
    // read as 1. Overflow and underflow differ: "1e999" gives no value, while "1e-400" gives 0. A
    // JSON true is not taken as 1.
    for (const auto& c : std::initializer_list<NumberCase>{{"CLOSE_PRICE", 12.3},
                                                           {"CLOSE_TEXT", 12.3},
                                                           {"PADDED", 7.0},
                                                           {"DASH", std::nullopt},
                                                           {"EMPTY", std::nullopt},
                                                           {"THOUSANDS", std::nullopt},
                                                           {"PERCENT", std::nullopt},
                                                           {"NAN", std::nullopt},
                                                           {"INF", std::nullopt},
                                                           {"BIG", std::nullopt},
                                                           {"TINY", 0.0},
                                                           {"EXP", -2500.0},
                                                           {"INT", 42.0},
                                                           {"BOOL", std::nullopt},
                                                           {"NULL", std::nullopt},
                                                           {"LIST", std::nullopt},
                                                           {"OBJ", std::nullopt},
                                                           {"MISSING", std::nullopt}}) {
        EXPECT_EQ(row_number(row, c.key), c.want) << c.key;
    }

    EXPECT_EQ(row_text(row, "REASON"), "涨幅偏离");
    EXPECT_EQ(row_text(row, "BLANK"), "");  // blank is the empty text, not absent
    EXPECT_EQ(row_text(row, "EMPTY"), "");
    // Numbers are turned into text, with no ".0" added to an integer; the other non-text kinds
    // below give nullopt.
    EXPECT_EQ(row_text(row, "NUMTEXT"), "3");
    EXPECT_EQ(row_text(row, "FRACTEXT"), "2.5");
    for (const char* key : {"NULL", "BOOL", "LIST", "OBJ", "MISSING"})
        EXPECT_EQ(row_text(row, key), std::nullopt) << key;

    // The time part is cut off, leaving the ten characters of the date.
    EXPECT_EQ(row_date(row, "DATE_TIME"), "2024-03-15");
    EXPECT_EQ(row_date(row, "DATE"), "2024-03-15");
    // "2024-3-15" fails because month and day need two digits. DATE_NUM is refused as well,
    // although row_text would turn a number into text.
    for (const char* key : {"NODASH", "SLASH", "SHORT", "DATE_NUM", "NULL", "MISSING"})
        EXPECT_EQ(row_date(row, key), std::nullopt) << key;

    // A row that is not an object has no members.
    EXPECT_EQ(row_text(Json::array({"x"}), "0"), std::nullopt);
    // A bare JSON value must yield nullopt and not throw, since a reply's list may hold elements
    // that are not objects.
    EXPECT_EQ(row_number(Json("12"), "x"), std::nullopt);
}

TEST(MarketDataset, SecurityNameIsTheFirstNonEmptyText) {
    // The same string is passed through all the calls, as in a loop over rows, so each step
    // depends on what the earlier ones left in it.
    std::string name;
    collect_security_name(name, Json::parse(R"({"TRADE_DATE":"bad"})"));
    EXPECT_EQ(name, "");
    // A blank name is trimmed to the empty text and leaves the place open for a later row.
    collect_security_name(name, Json::parse(R"({"SECURITY_NAME_ABBR":"   "})"));
    EXPECT_EQ(name, "");
    collect_security_name(name, Json::parse(R"({"SECURITY_NAME_ABBR":" 贵州茅台 "})"));
    EXPECT_EQ(name, "贵州茅台");
    collect_security_name(name, Json::parse(R"({"SECURITY_NAME_ABBR":"其他"})"));
    EXPECT_EQ(name, "贵州茅台");
    // A row that is no object is passed over without touching the name already found.
    collect_security_name(name, Json(5));
    EXPECT_EQ(name, "贵州茅台");
}

TEST(MarketDataset, DatacenterRows) {
    // The shapes go one level deeper step by step: wrong top level, then result missing or of the
    // wrong kind, then data missing or not a list.
    for (const char* bad : {R"([])", R"("x")", R"({})", R"({"result":null})", R"({"result":[]})", R"({"result":{}})",
                            R"({"result":{"data":null}})", R"({"result":{"data":{}}})"}) {
        EXPECT_EQ(datacenter_rows(Json::parse(bad)), nullptr) << bad;
    }
    // A list that is present counts even when success is false. Its elements are not checked
    // either: the 2 is no object but is still one of the two.
    const Json ok = Json::parse(R"({"success":false,"result":{"data":[{"a":1},2]}})");
    ASSERT_NE(datacenter_rows(ok), nullptr);
    EXPECT_EQ(datacenter_rows(ok)->size(), 2u);
    // A list without rows is still a list, so the pointer is not null.
    EXPECT_NE(datacenter_rows(Json::parse(R"({"result":{"data":[]}})")), nullptr);
}

// The datacenter's answer for a security without rows is the empty list; other replies without a list are not.
TEST(MarketDataset, DatacenterNoDataReply) {
    // Either sign is enough when result is null or absent: the number 9201 as code, or the message
    // text. The second reply has just the code and the third just the message.
    for (const char* empty : {R"({"version":null,"result":null,"success":false,"message":"返回数据为空","code":9201})",
                              R"({"result":null,"success":false,"code":9201})",
                              R"({"result":null,"success":false,"message":"返回数据为空"})",
                              R"({"success":false,"message":"返回数据为空","code":9201})"}) {
        // The parsed reply is a temporary that is gone after this statement. None of these replies
        // contains a list, so the one pointed to lies outside them and can still be read below.
        const Json* rows = datacenter_rows(Json::parse(empty));
        ASSERT_NE(rows, nullptr) << empty;
        EXPECT_TRUE(rows->is_array() && rows->empty()) << empty;
    }
    // The code "9201" as text does not count as the number. In the last two replies result is an
    // object, so the matching code or message does not turn them into an empty answer.
    for (const char* broken : {R"({"result":null,"success":false,"message":"系统繁忙","code":9999})",
                               R"({"result":null,"success":false,"code":"9201"})",
                               R"({"result":{},"success":false,"message":"返回数据为空","code":9201})",
                               R"({"result":{"data":null},"code":9201})"}) {
        EXPECT_EQ(datacenter_rows(Json::parse(broken)), nullptr) << broken;
    }
}

TEST(RequestUrl, AppendsPairsInOrderAndRefusesBadBases) {
    // Values are percent-encoded, including parentheses, quotes and the equals sign inside the
    // filter, which could otherwise be taken for a separator. An empty value keeps its key and
    // equals sign, giving "e=".
    EXPECT_EQ(build_request_url("https://datacenter-web.eastmoney.com", "/api/data/v1/get",
                                {{"filter", R"((SECURITY_CODE="600519"))"}, {"source", "WEB"}, {"e", ""}})
                  .value(),
              "https://datacenter-web.eastmoney.com/api/data/v1/get?filter=%28SECURITY_CODE%3D%22600519%22%29"
              "&source=WEB&e=");
    // Without pairs no question mark is added, and the port of the base is kept.
    EXPECT_EQ(build_request_url("http://127.0.0.1:8080", "/p", {}).value(), "http://127.0.0.1:8080/p");
    for (const char* bad : {"", "not a url", "127.0.0.1:80 x", "http://a b"}) {
        auto r = build_request_url(bad, "/p", {});
        ASSERT_FALSE(r.has_value()) << bad;
        // The wording is left open; a refusal merely has to say something.
        EXPECT_FALSE(r.error().empty());
    }
}

}  // namespace
