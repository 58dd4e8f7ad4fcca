/*
 * Asks the K-line sources one after another, never at the same time, and returns the first usable
 * answer. Each result passes through require_bars, so an empty list leads to the next source just
 * as an error does. The earlier errors are kept until the end, because the final message quotes
 * them all.
 */
#include "market/kline/kline_chain.hpp"

#include <chrono>
#include <utility>

#include "market/kline/kline_sources.hpp"
#include "util/diag.hpp"

namespace tw::market {

namespace {

// A source that answers with no bars has failed too.
KlineResult require_bars(KlineResult r, std::string_view label) {
    if (r && r->empty()) return std::unexpected(std::string(label) + "未返回可用K线");
    return r;
}

}  // namespace

boost::asio::awaitable<KlineResult> load_kline_with_fallback(net::HttpClient client, ResolvedAsset target,
                                                             KlinePeriod period, std::string period_text,
                                                             const net::Endpoints& hosts) {
    // Refused before the first request, so no source is contacted for this combination.
    if (period == KlinePeriod::Intraday && target.market == Market::Us)
        co_return std::unexpected("美股分时K线暂不支持，仅支持day/week/month");

    const auto start = std::chrono::steady_clock::now();
    const std::string market(market_text(target.market));
    // Captures by reference, which holds across the waits because the lambda and the locals it
    // uses live in the same coroutine frame. The time runs from the start of the chain, so after a
    // fallback it includes the wait for the source that failed.
    auto completed = [&](std::string_view source, std::size_t count, bool fallback) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        diag::event(diag::Level::Info, KLINE_TARGET, "kline fetch completed",
                    {{"source", std::string(source)},
                     {"code", target.code},
                     {"market", market},
                     {"period", period_text},
                     {"result_count", std::to_string(count)},
                     {"elapsed_ms", std::to_string(elapsed)},
                     {"fallback", fallback ? "true" : "false"}});
    };

    auto eastmoney = require_bars(co_await fetch_eastmoney_klines(client, hosts, target, period), EASTMONEY_LABEL);
    if (eastmoney) {
        completed("eastmoney", eastmoney->size(), false);
        // The explicit move hands the bars over without copying them, as *eastmoney is not a plain
        // local variable that would be moved by itself.
        co_return std::move(*eastmoney);
    }
    diag::event(diag::Level::Warn, KLINE_TARGET, "primary kline source failed",
                {{"source", "eastmoney"},
                 {"fallback", "tencent"},
                 {"code", target.code},
                 {"market", market},
                 {"period", period_text},
                 {"error", eastmoney.error()}});

    auto tencent = require_bars(co_await fetch_tencent_klines(client, hosts, target, period), TENCENT_LABEL);
    if (tencent) {
        completed("tencent", tencent->size(), true);
        co_return std::move(*tencent);
    }
    // Built before the Yahoo attempt, since it is the complete error for every market but us and
    // the first part of the error for us.
    std::string failure = "东财K线失败: " + eastmoney.error() + "; 腾讯回退失败: " + tencent.error();
    if (target.market != Market::Us) co_return std::unexpected(std::move(failure));

    auto yahoo = require_bars(co_await fetch_yahoo_klines(client, hosts, target, period), YAHOO_LABEL);
    if (yahoo) co_return std::move(*yahoo);
    co_return std::unexpected(failure + "; Yahoo回退失败: " + yahoo.error());
}

}  // namespace tw::market
