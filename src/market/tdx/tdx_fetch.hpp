#pragma once
// The asynchronous TDX quote fetch: one fetch at a time in the whole process, each on the blocking pool with a
// fresh connection. The permit travels with the blocking job; a caller that stops waiting (its deadline fired)
// shuts the job's socket down, so the job ends and hands the permit back within milliseconds.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <vector>

#include "market/identity.hpp"
#include "market/records.hpp"
#include "market/tdx/tdx_quotes.hpp"
#include "net/endpoints.hpp"
#include "net/runtime.hpp"
#include "net/semaphore.hpp"

namespace tw::market::tdx {

using TdxQuotesResult = std::expected<std::vector<Quote>, std::string>;

// The process-wide TDX permit (one), created on first use and never closed.
net::AsyncSemaphore& tdx_permits();

// Ends every TDX fetch still running (their callers get a failure); the runtime calls it as it shuts down, so no
// blocking job holds the process.
void cancel_tdx_fetches();

// The server of the entry TDX of `endpoints` with the 15 s deadline for the whole fetch.
TdxServer tdx_server_from_endpoints(const net::Endpoints& endpoints);

// Quotes of the targets in reply order, under the process-wide permit, on the runtime's blocking pool, from the
// server of the entry TDX of `endpoints` (read before this returns).
boost::asio::awaitable<TdxQuotesResult> fetch_tdx_quotes(net::Runtime& runtime, std::vector<ResolvedAsset> targets,
                                                         const net::Endpoints& endpoints);

// The same with the blocking executor, the server and the semaphore given.
boost::asio::awaitable<TdxQuotesResult> fetch_tdx_quotes(boost::asio::any_io_executor blocking,
                                                         std::vector<ResolvedAsset> targets, TdxServer server,
                                                         net::AsyncSemaphore& permits);

}  // namespace tw::market::tdx
