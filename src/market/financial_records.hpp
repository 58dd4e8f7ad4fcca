#pragma once
// The multi-part financial-report result held by the report cache. Only the members the market core touches are
// here; the financial-statement code fills in the period, valuation and dividend records and the JSON writer.
#include <optional>
#include <string>
#include <vector>

#include "market/records.hpp"
#include "util/json.hpp"

namespace tw::market {

struct DeepFinancials {
    std::string kind = "deepFinancials";
    std::string code;
    std::string market;
    std::string name;
    std::string data_date;
    std::vector<Json> periods;
    std::optional<Json> valuation;
    std::vector<Json> dividends;
    std::vector<DatedDataSource> sources;
    std::vector<std::string> missing_sections;
    std::vector<std::string> warnings;
    bool degraded = false;
    bool is_stale = false;
};

}  // namespace tw::market
