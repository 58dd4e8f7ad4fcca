/*
 * Fetches the NAV, quote, scale, fees and holdings of a fund from Eastmoney and joins them into
 * one result. Each fetch builds its URL, has it checked, awaits the reply and hands the body with
 * that URL to a parser, returning early with the error of the first step that fails. The join
 * starts the five fetches as separate coroutines on one strand and waits for them all. An ordinary
 * failure stays inside its own part, whereas an exception leaves the join.
 */
#include "market/etf/eastmoney_etf_sources.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

#include "market/etf/eastmoney_etf_json.hpp"
#include "market/etf/eastmoney_fund_pages.hpp"
#include "market/etf/etf_sender.hpp"
#include "market/etf/etf_url.hpp"
#include "net/form_urlencoded.hpp"

namespace tw::market::etf {

namespace asio = boost::asio;

namespace {

// Takes the exception and the value that a finished co_spawn delivers together. The value means
// something only when e is null, so e is looked at first.
template <class T>
T rethrow_or(std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    return value;
}

}  // namespace

// The symbol is taken by value and so lives in the coroutine frame across the wait. state and
// endpoints are only referred to and must stay alive until the coroutine ends. The same holds for
// the other fetches.
asio::awaitable<PartResult<EtfNavPart>> fetch_eastmoney_nav(MarketState& state, std::string symbol,
                                                            const net::Endpoints& endpoints) {
    // One entry on page 1 is enough, since the parser reads only the first element of the list.
    const std::string url = net::with_query(
        endpoints.eastmoney_fund_api + "/f10/lsjz",
        {{"fundCode", symbol}, {"pageIndex", "1"}, {"pageSize", "1"}, {"startDate", ""}, {"endDate", ""}});
    // check_request_url gives back an error only for a URL it refuses, so a refused one ends the
    // call before anything is sent.
    if (auto bad = check_request_url(url)) co_return std::unexpected(std::move(*bad));
    auto reply = co_await get_etf_json(state, url, endpoints.eastmoney_fund_f10 + "/", "东财ETF净值");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return parse_eastmoney_nav(*reply, url);
}

// The request identifies the fund by secid alone. symbol is not sent but is compared with the code
// in the reply, so the two arguments must name the same security.
asio::awaitable<PartResult<EtfQuotePart>> fetch_eastmoney_etf_quote(MarketState& state, std::string symbol,
                                                                    std::string secid,
                                                                    const net::Endpoints& endpoints) {
    const std::string url = net::with_query(endpoints.eastmoney_push + "/api/qt/stock/get",
                                            {{"secid", secid},
                                             {"ut", endpoints.eastmoney_ut_token},
                                             {"fltt", "2"},
                                             {"invt", "2"},
                                             {"fields", "f43,f57,f58,f124,f297,f402,f441"}});
    // The parser relies on f43, f57, f58, f297 and f441 from the list above. Removing f57 would
    // make each reply fail its identity check, while removing f297 would cost the dates and the
    // IOPV.
    if (auto bad = check_request_url(url)) co_return std::unexpected(std::move(*bad));
    auto reply = co_await get_etf_json(state, url, endpoints.eastmoney_quote_site + "/", "东财ETF行情");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return parse_eastmoney_etf_quote(*reply, symbol, url);
}

asio::awaitable<PartResult<EtfScalePart>> fetch_eastmoney_scale(MarketState& state, std::string symbol,
                                                                const net::Endpoints& endpoints) {
    // f10 refers into endpoints and is not a copy, one more reason why endpoints must outlive the
    // wait.
    const std::string& f10 = endpoints.eastmoney_fund_f10;
    const std::string url = net::with_query(f10 + "/FundArchivesDatas.aspx", {{"type", "gmbd"}, {"code", symbol}});
    if (auto bad = check_request_url(url)) co_return std::unexpected(std::move(*bad));
    auto page = co_await get_etf_text(state, url, f10 + "/gmbd_" + symbol + ".html", "东财ETF规模");
    if (!page) co_return std::unexpected(std::move(page.error()));
    // Here the body is page text rather than JSON, so finding the table and its columns is left to
    // the page parser.
    co_return parse_eastmoney_scale_page(*page, url);
}

asio::awaitable<PartResult<EtfFeePart>> fetch_eastmoney_fees(MarketState& state, std::string symbol,
                                                             const net::Endpoints& endpoints) {
    // The fee page is fetched directly, with the symbol as part of the path, so its own address
    // serves for both URL arguments of the sender.
    const std::string url = endpoints.eastmoney_fund_f10 + "/jjfl_" + symbol + ".html";
    if (auto bad = check_request_url(url)) co_return std::unexpected(std::move(*bad));
    auto page = co_await get_etf_text(state, url, url, "东财ETF费率");
    if (!page) co_return std::unexpected(std::move(page.error()));
    co_return parse_eastmoney_fee_page(*page, url);
}

asio::awaitable<PartResult<EtfHoldingsPart>> fetch_eastmoney_holdings(MarketState& state, std::string symbol,
                                                                      const net::Endpoints& endpoints) {
    const std::string& f10 = endpoints.eastmoney_fund_f10;
    // topline asks for as many holdings as the parser is willing to keep. Both use
    // ETF_MAX_HOLDINGS, so changing that constant moves the request and the cut-off together.
    const std::string url =
        net::with_query(f10 + "/FundArchivesDatas.aspx",
                        {{"type", "jjcc"}, {"code", symbol}, {"topline", std::to_string(ETF_MAX_HOLDINGS)}});
    if (auto bad = check_request_url(url)) co_return std::unexpected(std::move(*bad));
    auto page = co_await get_etf_text(state, url, f10 + "/ccmx_" + symbol + ".html", "东财ETF持仓");
    if (!page) co_return std::unexpected(std::move(page.error()));
    co_return parse_eastmoney_holdings_page(*page, url);
}

// GCC 12 reports a false -Wmismatched-new-delete for coroutine frames handed to co_spawn inside a parallel group.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<EastmoneyEtfParts> fetch_eastmoney_etf_parts(MarketState& state, std::string symbol, std::string secid,
                                                             const net::Endpoints& endpoints) {
    // The branches share one strand: they interleave at their waits and start in branch order.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // The group completes with the finishing order first, then an exception and a result for each
    // branch in the order listed here. Adding or moving a branch therefore means changing the
    // bindings in the same way. wait_for_all lets the others run on when one branch fails. The
    // strand keeps two branches from running at the same moment, which matters because they share
    // state.
    auto [order, e0, nav, e1, quote, e2, scale, e3, fees, e4, holdings] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(strand, fetch_eastmoney_nav(state, symbol, endpoints), asio::deferred),
            asio::co_spawn(strand, fetch_eastmoney_etf_quote(state, symbol, secid, endpoints), asio::deferred),
            asio::co_spawn(strand, fetch_eastmoney_scale(state, symbol, endpoints), asio::deferred),
            asio::co_spawn(strand, fetch_eastmoney_fees(state, symbol, endpoints), asio::deferred),
            asio::co_spawn(strand, fetch_eastmoney_holdings(state, symbol, endpoints), asio::deferred))
            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    // Braced initialisers are evaluated from left to right, so if several branches threw, the
    // exception of the first in branch order is the one rethrown. A PartResult holding an error is
    // not an exception and is passed on unchanged.
    co_return EastmoneyEtfParts{rethrow_or(e0, std::move(nav)), rethrow_or(e1, std::move(quote)),
                                rethrow_or(e2, std::move(scale)), rethrow_or(e3, std::move(fees)),
                                rethrow_or(e4, std::move(holdings))};
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace tw::market::etf
