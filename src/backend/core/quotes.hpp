#pragma once
// Quotes as the backend's producers read them: the anomaly notices are made from them and the briefings cite them.
// Where they come from (the market core, a test's table) is the caller's.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace tw::backend {

struct MoveQuote {
    std::string code;  // "sh600519"
    std::string name;
    double price = 0;
    double prev_close = 0;
};

// Quotes of a batch of codes ("sh600519"), or why none came.
using QuoteFetch =
    std::function<boost::asio::awaitable<std::expected<std::vector<MoveQuote>, std::string>>(std::vector<std::string>)>;

}  // namespace tw::backend
