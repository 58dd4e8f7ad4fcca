// Cloud watchlist entries, as the backend keeps them, and the cached rows the page stores for them: shared by the
// browser tests that seed a signed-in user's list.
export const marketOf = (code) => (code.startsWith("6") ? "sh" : "sz");

export function entryOf(code, order, { market = marketOf(code), instrumentType = "stock" } = {}) {
  return {
    market,
    symbol: code,
    instrumentType,
    currency: "CNY",
    providerIds: {
      eastmoney: `${market === "sh" ? 1 : 0}.${code}`,
      tencent: { quote: market + code, kline: market + code },
      sina: market + code,
    },
    code,
    pinned: false,
    order,
  };
}

// The stored row of an entry, with a flat placeholder quote.
export function rowOf(entry, name = `股票${entry.code}`) {
  const { code, pinned, order, ...identity } = entry;
  return {
    ...identity,
    assetId: `${entry.market}:${code}`,
    code,
    name,
    prevClose: 10,
    price: 10,
    changeAmount: 0,
    changePercent: 0,
    quoteCachedAt: null,
    pinned,
    order,
  };
}
