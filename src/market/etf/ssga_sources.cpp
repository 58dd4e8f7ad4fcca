/*
 * Fetches the SPY fund page and the holdings workbook and hands the raw bytes to their parsers.
 * Each fetch builds its URL from the configured site, checks it, sends the request and passes on
 * the first error as a value. The combined fetch starts both on one strand and waits for both, so
 * an error value from one source still leaves the other's result usable. Only an exception
 * discards the pair.
 */
#include "market/etf/ssga_sources.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <span>

#include "market/etf/etf_sender.hpp"
#include "market/etf/etf_url.hpp"
#include "market/etf/ssga_fund_page.hpp"
#include "market/etf/ssga_workbook.hpp"

namespace tw::market::etf {

namespace asio = boost::asio;

asio::awaitable<PartResult<SpyFundPart>> fetch_spy_fund_page(MarketState& state, const net::Endpoints& endpoints) {
    const std::string& site = endpoints.ssga_site;
    const std::string url = site + SPY_FUND_PAGE_PATH;
    // The site part comes from the endpoints, so the joined URL is checked before a request is
    // made.
    if (auto bad = check_request_url(url)) co_return std::unexpected(std::move(*bad));
    auto page = co_await get_etf_text(state, url, site + "/", "SSGA SPY资料");
    if (!page) co_return std::unexpected(std::move(page.error()));
    co_return parse_spy_fund_page(*page, url);
}

asio::awaitable<PartResult<SpyHoldingsPart>> fetch_spy_holdings(MarketState& state, const net::Endpoints& endpoints) {
    const std::string& site = endpoints.ssga_site;
    const std::string url = site + SPY_HOLDINGS_PATH;
    if (auto bad = check_request_url(url)) co_return std::unexpected(std::move(*bad));
    auto bytes = co_await send_etf_request(state, url, site + "/", "SSGA SPY每日持仓", SSGA_XLSX_MAX_BYTES);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    // The parser gets a view of the downloaded bytes, which stay in this coroutine's frame until
    // parsing has finished.
    auto parsed = parse_ssga_holdings_xlsx(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    SpyHoldingsPart part{std::move(parsed->holdings), parsed->as_of, {"State Street-SPY每日持仓", url, parsed->as_of}};
    co_return part;
}

// GCC 12 reports a false -Wmismatched-new-delete for coroutine frames handed to co_spawn inside a parallel group.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<SpyParts> fetch_ssga_spy_parts(MarketState& state, const net::Endpoints& endpoints) {
    // Both branches use the same state; the shared strand keeps their handlers from running at the
    // same time, while their network waits can still overlap.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // The results arrive as the completion order, then an exception and a value for each branch in
    // launch order, so swapping the co_spawn calls means swapping these names too.
    auto [order, e0, fund, e1, holdings] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(strand, fetch_spy_fund_page(state, endpoints), asio::deferred),
            asio::co_spawn(strand, fetch_spy_holdings(state, endpoints), asio::deferred))
            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    // Failed requests and parses travel inside the two results; only thrown exceptions are raised
    // here, the fund page's first if both threw.
    if (e0) std::rethrow_exception(e0);
    if (e1) std::rethrow_exception(e1);
    co_return SpyParts{std::move(fund), std::move(holdings)};
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace tw::market::etf
