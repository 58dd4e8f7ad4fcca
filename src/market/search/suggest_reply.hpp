#pragma once
// The reply of the Eastmoney suggestion service, read strictly in one pass from the body bytes: texts must be JSON
// strings, a known key may occur once per object, unknown keys are skipped, and each record may also come as an
// array of its fields in declaration order.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::market {

struct SuggestItem {
    std::string code;                               // Code
    std::string name;                               // Name
    std::optional<std::string> pinyin;              // PinYin
    std::optional<std::string> classify;            // Classify
    std::optional<std::string> quote_id;            // QuoteID
    std::optional<std::string> security_type_name;  // SecurityTypeName
    std::optional<std::string> security_type;       // SecurityType
    std::optional<std::string> type_us;             // TypeUS
    std::optional<std::string> jys;                 // JYS

    bool operator==(const SuggestItem&) const = default;
};

struct QuotationCodeTable {
    std::optional<std::vector<SuggestItem>> data;  // Data
};

struct SuggestResponse {
    std::optional<QuotationCodeTable> quotation_code_table;  // QuotationCodeTable
};

// Reads a whole body: exactly one JSON value, then nothing but white space. The error is the reader's message,
// e.g. "missing field `Name`", "duplicate field `QuoteID`", "invalid type: integer `600519`, expected a string".
std::expected<SuggestResponse, std::string> read_suggest_response(std::string_view body);

// The Data list of the reply in reply order; empty when QuotationCodeTable or its Data is absent.
std::vector<SuggestItem> suggest_items(SuggestResponse response);

}  // namespace tw::market
