#pragma once
// The anomaly producer's quotes through the program's own market core: the automatic source chain of the quote
// road (Eastmoney, then Tencent, Yahoo and Sina for what is still missing), on the hosts of `endpoints`.
#include "backend/anomaly/anomaly_producer.hpp"
#include "market/market_state.hpp"
#include "net/endpoints.hpp"
#include "net/runtime.hpp"

namespace tw::backend::anomaly {

// runtime, market and endpoints must outlive the function.
QuoteFetch market_core_quotes(net::Runtime& runtime, market::MarketState& market, const net::Endpoints& endpoints);

// The same with a market state of its own, made at the first call (an idle program opens no quote client).
QuoteFetch market_core_quotes(net::Runtime& runtime, const net::Endpoints& endpoints);

}  // namespace tw::backend::anomaly
