#pragma once
// Forward declarations of what every market feature's command registration takes: the runtime, the endpoints and
// the market state.

namespace tw::net {
class Runtime;
struct Endpoints;
}  // namespace tw::net

namespace tw::market {
struct MarketState;
}  // namespace tw::market
