/*
 * Builds the request URLs of the report sources and fetches the parts of a report concurrently.
 * Each fetch function follows the same path: build the URL, send it through
 * send_financial_request, hand the JSON to the matching parser along with the URL. Expected
 * failures stay inside the part's own result, while a thrown exception is passed on to the caller.
 * fetch_report_parts joins six of these operations; the Sina indicator fallback stands apart and
 * is called on its own.
 */
#include "market/financials/report_parts.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

#include "market/financials/financial_request.hpp"
#include "market/financials/sina_indicator_fallback.hpp"
#include "net/form_urlencoded.hpp"

namespace tw::market::financials {

namespace asio = boost::asio;

namespace {

// Cuts trailing slashes because the callers append a path that begins with one: "base/" and "base"
// give the same URL.
std::string host(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// Shared by valuation and dividends. Rows come newest first by the given sort column and only page
// 1 is requested, so page_size is the upper limit on the rows obtained.
std::string datacenter_url(const char* report_name, const char* sort_column, const char* page_size,
                           const std::string& code, const net::Endpoints& endpoints) {
    return net::with_query(host(endpoints.eastmoney_datacenter) + "/api/data/v1/get",
                           {{"sortColumns", sort_column},
                            {"sortTypes", "-1"},
                            {"pageSize", page_size},
                            {"pageNumber", "1"},
                            {"reportName", report_name},
                            {"columns", "ALL"},
                            {"quoteColumns", ""},
                            {"source", "WEB"},
                            {"client", "WEB"},
                            {"filter", "(SECURITY_CODE=\"" + code + "\")"}});
}

// Unpacks one finished operation. The exception is checked first because the value means nothing
// when the operation threw; a source error is no exception and travels inside the value.
template <class T>
T take(std::exception_ptr error, T value) {
    if (error) std::rethrow_exception(error);
    return value;
}

}  // namespace

// The source value selects the table, so the three statements and the fallback indicators share
// this URL form. The period count is sent as the page length.
std::string sina_report_url(const std::string& sina_symbol, std::string_view source_value, std::uint64_t periods,
                            const net::Endpoints& endpoints) {
    return net::with_query(host(endpoints.sina_open_api) + std::string(SINA_REPORT_PATH),
                           {{"paperCode", sina_symbol},
                            {"source", std::string(source_value)},
                            {"type", "0"},
                            {"page", "1"},
                            {"num", std::to_string(periods)}});
}

// Descending order by REPORT_DATE with a page as long as the period count yields just the newest
// reports.
std::string indicator_url(const std::string& secucode, std::uint64_t periods, const net::Endpoints& endpoints) {
    return net::with_query(host(endpoints.eastmoney_securities_data) + "/securities/api/data/get",
                           {{"type", "RPT_F10_FINANCE_MAINFINADATA"},
                            {"sty", "APP_F10_MAINFINADATA"},
                            {"quoteColumns", ""},
                            {"filter", "(SECUCODE=\"" + secucode + "\")"},
                            {"p", "1"},
                            {"ps", std::to_string(periods)},
                            {"sr", "-1"},
                            {"st", "REPORT_DATE"},
                            {"source", "HSF10"},
                            {"client", "PC"}});
}

// Asks for up to 5000 rows by trade date, newest first, in one page; the number of report periods
// plays no part.
std::string valuation_url(const std::string& code, const net::Endpoints& endpoints) {
    return datacenter_url("RPT_VALUEANALYSIS_DET", "TRADE_DATE", "5000", code, endpoints);
}

// Up to 20 rows by report date, likewise regardless of the periods requested.
std::string dividend_url(const std::string& code, const net::Endpoints& endpoints) {
    return datacenter_url("RPT_SHAREBONUS_DET", "REPORT_DATE", "20", code, endpoints);
}

// The symbol is taken by value because the coroutine runs after the call that creates it has
// returned; state and endpoints are references and must stay alive until it ends.
asio::awaitable<PartResult<StatementPart>> fetch_sina_statement(MarketState& state, std::string sina_symbol,
                                                                StatementKind kind, std::uint64_t periods,
                                                                const net::Endpoints& endpoints) {
    std::string url = sina_report_url(sina_symbol, statement_source_value(kind), periods, endpoints);
    // The URL is passed as a copy, since it is moved into the parsed part below.
    auto reply = co_await send_financial_request(state, url, std::string(SINA_LABEL), endpoints);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return parse_sina_statement(*reply, kind, periods, std::move(url));
}

// The period count is used twice: to limit the page requested and again when the reply is parsed.
asio::awaitable<PartResult<IndicatorPart>> fetch_indicator_part(MarketState& state, std::string secucode,
                                                                std::uint64_t periods,
                                                                const net::Endpoints& endpoints) {
    std::string url = indicator_url(secucode, periods, endpoints);
    auto reply = co_await send_financial_request(state, url, std::string(EASTMONEY_LABEL), endpoints);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return parse_indicator_reply(*reply, periods, std::move(url));
}

// Takes the plain code, not the secucode that the indicator request filters by.
asio::awaitable<PartResult<ValuationPart>> fetch_valuation_part(MarketState& state, std::string code,
                                                                const net::Endpoints& endpoints) {
    std::string url = valuation_url(code, endpoints);
    auto reply = co_await send_financial_request(state, url, std::string(EASTMONEY_LABEL), endpoints);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return parse_valuation_reply(*reply, std::move(url));
}

// Differs from the valuation fetch only in its URL and parser, and reports its failure separately,
// so either one can succeed without the other.
asio::awaitable<PartResult<DividendPart>> fetch_dividend_part(MarketState& state, std::string code,
                                                              const net::Endpoints& endpoints) {
    std::string url = dividend_url(code, endpoints);
    auto reply = co_await send_financial_request(state, url, std::string(EASTMONEY_LABEL), endpoints);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return parse_dividend_reply(*reply, std::move(url));
}

// Gets the indicators from the same Sina endpoint as the statements, chosen by its own source
// value. It returns the same part type as fetch_indicator_part, so the assembly can merge either
// result in the same way.
asio::awaitable<PartResult<IndicatorPart>> fetch_sina_indicator_fallback(MarketState& state, ReportTarget target,
                                                                         std::uint64_t periods,
                                                                         const net::Endpoints& endpoints) {
    std::string url = sina_report_url(target.sina_symbol, SINA_INDICATOR_SOURCE_VALUE, periods, endpoints);
    auto reply = co_await send_financial_request(state, url, std::string(SINA_LABEL), endpoints);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return parse_sina_indicator_reply(*reply, periods, std::move(url));
}

namespace {

// The six operations as one group, built outside a coroutine body.
auto report_part_group(asio::strand<asio::any_io_executor> strand, MarketState& state, const ReportTarget& target,
                       std::uint64_t periods, const net::Endpoints& endpoints) {
    // The lambda is an ordinary function that captures by reference, not a coroutine. The symbol
    // and kind are copied into the coroutine it creates, so nothing refers to the lambda after
    // this function returns.
    const auto statement = [&](StatementKind kind) {
        return fetch_sina_statement(state, target.sina_symbol, kind, periods, endpoints);
    };
    // With deferred, the operations start only when the group is awaited. Their order here fixes
    // the order of the results, which fetch_report_parts reads by position.
    return asio::experimental::make_parallel_group(
        asio::co_spawn(strand, statement(StatementKind::BalanceSheet), asio::deferred),
        asio::co_spawn(strand, statement(StatementKind::IncomeStatement), asio::deferred),
        asio::co_spawn(strand, statement(StatementKind::CashFlow), asio::deferred),
        asio::co_spawn(strand, fetch_indicator_part(state, target.secucode, periods, endpoints), asio::deferred),
        asio::co_spawn(strand, fetch_valuation_part(state, target.code, endpoints), asio::deferred),
        asio::co_spawn(strand, fetch_dividend_part(state, target.code, endpoints), asio::deferred));
}

}  // namespace

// GCC 12 misreads asio's recycling frame allocator on this large coroutine frame (aligned_alloc paired with the
// frame's own operator delete) as a mismatched new/delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Holds its own copy of the target for as long as the group runs. Because it waits for all six, it
// takes as long as the slowest operation, retries included.
asio::awaitable<ReportParts> fetch_report_parts(MarketState& state, ReportTarget target, std::uint64_t periods,
                                                const net::Endpoints& endpoints) {
    // One strand: the six operations interleave like one task polling them, never on parallel threads. All six run
    // to completion (wait_for_all); a failing one cancels nothing.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // The results come back as one flat tuple, and no part can be read before the last operation
    // is done.
    auto results = co_await report_part_group(strand, state, target, periods, endpoints)
                       .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    // Element 0 holds the completion order, then each operation adds an exception and a value:
    // operation i, counted from 0, sits at 1 + 2i and 2 + 2i, so dividends (i = 5) are at 11 and
    // 12. The three statements have the same type, so swapping their indices would compile and put
    // the wrong data in a field. The braces evaluate from left to right, so if several operations
    // threw, the first in this order is rethrown.
    co_return ReportParts{
        take(std::get<1>(results), std::move(std::get<2>(results))),
        take(std::get<3>(results), std::move(std::get<4>(results))),
        take(std::get<5>(results), std::move(std::get<6>(results))),
        take(std::get<7>(results), std::move(std::get<8>(results))),
        take(std::get<9>(results), std::move(std::get<10>(results))),
        take(std::get<11>(results), std::move(std::get<12>(results))),
    };
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace tw::market::financials
