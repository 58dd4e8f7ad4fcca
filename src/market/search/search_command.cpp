// The search_stocks command: the search of the market side on the given endpoints.
#include "market/search/search_command.hpp"

#include <array>

#include "util/json_reader.hpp"

namespace tw::market {

std::expected<SearchInput, std::string> read_search_args(const Json& value) {
    using commands::store;
    // The order here fixes the indexes of the switch below, so a new or moved field needs its case
    // changed too; only q is required.
    static constexpr std::array<util::FieldRule, 4> fields{
        {{"q", true}, {"limit", false}, {"markets", false}, {"traceId", false}}};
    SearchInput out;
    auto err = util::read_record(value, "SearchArgs", fields, [&](std::size_t i, const Json& v) {
        switch (i) {
            case 0:
                return store(out.q, util::read_string(v));
            case 1:
                return store(out.limit, util::read_u32(v));
            case 2:
                return store(out.markets, util::read_string_list(v));
            default:
                return store(out.trace_id, util::read_string(v));
        }
    });
    if (err) return std::unexpected(std::move(*err));
    return out;
}

namespace {

// The input is taken by value and so lives in the coroutine frame; market and endpoints are held
// by reference across the suspension and must outlive a running command.
commands::Task<commands::Result> search(MarketState& market, const net::Endpoints& endpoints, SearchInput input) {
    auto found = co_await search_stocks(market, std::move(input), endpoints);
    // A failure leaves as the JSON object of the MarketError, with its code and, where the kind
    // has one, its message.
    if (!found) co_return std::unexpected(Json(found.error()));
    co_return Json(*found);
}

}  // namespace

void register_search_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market,
                              const net::Endpoints& endpoints) {
    table.add("search_stocks", commands::reading("args").run_task(runtime, search, market, endpoints));
}

}  // namespace tw::market
