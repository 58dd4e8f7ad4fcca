/*
 * Decides which provider answers a quote batch and fills gaps from others. load_quotes_from_source
 * normalises the source name and takes one of three ways: the automatic chain, TDX with Sina
 * behind it, or a single provider with no fallback. The first two compare the quotes so far with
 * the targets through missing_targets and ask the next source only for what is left. Results are
 * gathered in the order the sources were asked, and order_quotes_by_targets finally puts them in
 * request order. A partly answered batch counts as success.
 */
#include "market/quotes/quote_selection.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "market/quotes/eastmoney_quotes.hpp"
#include "market/quotes/sina_quotes.hpp"
#include "market/quotes/tencent_quotes.hpp"
#include "market/quotes/yahoo_quotes.hpp"
#include "market/tdx/tdx_quotes.hpp"
#include "net/deadline.hpp"
#include "util/diag.hpp"
#include "util/text.hpp"

namespace tw::market::quotes {

namespace {

using Clock = std::chrono::steady_clock;
using Pair = std::pair<std::string_view, std::string_view>;  // (market text, code)

enum class SourceName { Auto, Eastmoney, Tencent, Sina, Yahoo, Tdx };

// The match is exact, so the caller must trim and lower-case the text first.
std::optional<SourceName> source_name(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, SourceName>, 6> names = {{
        {"auto", SourceName::Auto},
        {"eastmoney", SourceName::Eastmoney},
        {"tencent", SourceName::Tencent},
        {"sina", SourceName::Sina},
        {"yahoo", SourceName::Yahoo},
        {"tdx", SourceName::Tdx},
    }};
    for (const auto& [name, value] : names)
        if (name == text) return value;
    return std::nullopt;
}

template <class Keep>
std::vector<ResolvedAsset> filter(std::span<const ResolvedAsset> targets, Keep keep) {
    std::vector<ResolvedAsset> out;
    for (const ResolvedAsset& t : targets)
        if (keep(t)) out.push_back(t);
    return out;
}

// The keys are views: the code part points into the target or quote, which must stay unchanged
// while a set or map holds the key.
Pair key_of(const ResolvedAsset& t) { return {market_text(t.market), t.code}; }
Pair key_of(const Quote& q) { return {q.market, q.code}; }

std::string bool_text(bool b) { return b ? "true" : "false"; }

// This is not a coroutine: it picks the provider and returns its awaitable, so what road refers to
// must stay alive until that has been awaited.
asio::awaitable<QuotesResult> ask(SourceName name, const QuoteRoad& road, std::vector<ResolvedAsset> targets) {
    const net::Endpoints& hosts = road.endpoints;
    switch (name) {
        case SourceName::Eastmoney:
            return fetch_eastmoney_quotes(road.client, std::move(targets), hosts);
        case SourceName::Tencent:
            return fetch_tencent_quotes(road.client, std::move(targets), hosts);
        case SourceName::Sina:
            return fetch_sina_quotes(road.client, std::move(targets), hosts);
        case SourceName::Yahoo:
            return fetch_yahoo_quotes(road.client, std::move(targets), hosts);
        case SourceName::Auto:
        case SourceName::Tdx:
            break;
    }
    return road.tdx(std::move(targets));
}

struct Outcome {
    QuotesResult result;
    // Tells the log whether the answer needed more than the first source; it says nothing about
    // success.
    bool fallback = false;
};

// Appending keeps quotes of earlier stages in front, and order_quotes_by_targets prefers the first
// quote of a key.
void append(std::vector<Quote>& to, std::vector<Quote>&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// The chain's collected quotes and stage failures.
struct Chain {
    // Quotes pile up over the stages, while the failures are reported only if this list is still
    // empty at the end.
    std::vector<Quote> quotes;
    std::vector<std::string> failures;
};

// One stage of the chain: its quotes are kept, its failure is noted under its label. False when it failed.
asio::awaitable<bool> run_stage(const QuoteRoad& road, SourceName name, std::string label,
                                std::vector<ResolvedAsset> candidates, Chain& chain) {
    // A source that answers without quotes still counts as a success; its gaps show up in the
    // caller's next missing_targets.
    QuotesResult r = co_await ask(name, road, std::move(candidates));
    if (!r) {
        chain.failures.push_back(label + ": " + r.error());
        co_return false;
    }
    append(chain.quotes, std::move(*r));
    co_return true;
}

// Asks Eastmoney for everything, then Tencent, Yahoo and Sina for what is still missing. Given an
// sh, an hk and a us target of which Eastmoney answers only sh, Tencent is offered the other two,
// and Yahoo gets the us one if Tencent leaves it open. A failed stage does not stop the chain.
asio::awaitable<Outcome> automatic_chain(const QuoteRoad& road, const std::vector<ResolvedAsset>& targets) {
    Chain chain;
    bool fallback = false;

    const bool eastmoney_ok = co_await run_stage(road, SourceName::Eastmoney, "东财", targets, chain);
    if (!eastmoney_ok) fallback = true;

    std::vector<ResolvedAsset> missing = missing_targets(targets, chain.quotes);
    if (!missing.empty()) {
        // Set even if Tencent can take none of the missing targets, so the flag also marks an
        // incomplete first answer.
        fallback = true;
        std::vector<ResolvedAsset> candidates = tencent_targets(missing);
        if (!candidates.empty()) co_await run_stage(road, SourceName::Tencent, "腾讯", std::move(candidates), chain);
    }
    // The gaps are computed afresh after each stage. Yahoo takes only US targets and Sina only
    // A-share ones, so these two never compete for the same target.
    std::vector<ResolvedAsset> yahoo = yahoo_targets(missing_targets(targets, chain.quotes));
    if (!yahoo.empty()) {
        fallback = true;
        co_await run_stage(road, SourceName::Yahoo, "Yahoo", std::move(yahoo), chain);
    }
    std::vector<ResolvedAsset> sina = sina_targets(missing_targets(targets, chain.quotes));
    if (!sina.empty()) {
        fallback = true;
        co_await run_stage(road, SourceName::Sina, "新浪", std::move(sina), chain);
    }

    // A single quote makes the chain a success and the noted failures are dropped. With no quote,
    // the failures are joined by "; ", or a general text is used if no stage failed.
    if (chain.quotes.empty()) {
        if (chain.failures.empty()) co_return Outcome{std::unexpected("所有行情源均未返回请求证券"), fallback};
        std::string joined;
        for (const auto& f : chain.failures) {
            if (!joined.empty()) joined += "; ";
            joined += f;
        }
        co_return Outcome{std::unexpected("自动行情获取失败: " + joined), fallback};
    }
    co_return Outcome{std::move(chain.quotes), fallback};
}

// Sina steps in three ways: for the whole batch when TDX fails, for the whole batch when TDX
// answers with nothing, and for the missing targets alone when TDX answers in part.
asio::awaitable<Outcome> tdx_road(const QuoteRoad& road, const std::vector<ResolvedAsset>& targets) {
    std::optional<std::string> tdx_failure;
    std::vector<Quote> tdx_quotes;
    // A batch without an eligible code is treated as a TDX failure, without calling TDX or waiting
    // for it.
    if (auto candidates = tdx_targets(targets); candidates.empty()) {
        tdx_failure = "TDX暂不支持本批代码";
    } else {
        auto r = co_await net::run_with_timeout(road.tdx(std::move(candidates)), kTdxDeadline);
        // There are two layers to unpack: an empty r means the deadline passed, while an error
        // inside it is the fetch's own failure. The order matters, since *r may be read only once
        // r is known to hold something.
        if (!r)
            tdx_failure = "TDX行情请求超过" + std::to_string(kTdxDeadline.count()) + "ms";
        else if (!*r)
            tdx_failure = std::move(r->error());
        else
            tdx_quotes = std::move(**r);
    }

    if (tdx_failure) {
        diag::event(diag::Level::Warn, kQuoteDiagTarget, "TDX quote fetch failed",
                    {{"source", "tdx"}, {"fallback", "sina"}, {"error", *tdx_failure}});
        // Sina gets all targets, including those that tdx_targets had filtered out.
        auto sina = co_await ask(SourceName::Sina, road, targets);
        if (sina) co_return Outcome{std::move(*sina), true};
        co_return Outcome{std::unexpected("TDX行情失败: " + *tdx_failure + "; 新浪回退失败: " + sina.error()), true};
    }
    if (tdx_quotes.empty()) {
        diag::event(diag::Level::Warn, kQuoteDiagTarget, "TDX returned empty quotes",
                    {{"source", "tdx"}, {"fallback", "sina"}});
        auto sina = co_await ask(SourceName::Sina, road, targets);
        if (sina) co_return Outcome{std::move(*sina), true};
        // TDX itself did not fail here, so only Sina's error is reported; the branch above joins
        // both texts.
        co_return Outcome{std::unexpected(std::move(sina.error())), true};
    }
    // The comparison is with all targets, so codes TDX was never asked for count as missing too.
    // If 8 of 10 are eligible and quoted, Sina is asked for the other 2.
    auto missing = missing_targets(targets, tdx_quotes);
    if (missing.empty()) co_return Outcome{std::move(tdx_quotes), false};
    diag::event(diag::Level::Warn, kQuoteDiagTarget, "TDX returned incomplete batch",
                {{"source", "tdx"}, {"missing_count", std::to_string(missing.size())}, {"fallback", "sina"}});
    auto sina = co_await ask(SourceName::Sina, road, std::move(missing));
    // A Sina failure at this point is only logged, because the TDX quotes in hand are still a
    // usable partial answer.
    if (sina) {
        append(tdx_quotes, std::move(*sina));
    } else {
        diag::event(diag::Level::Warn, kQuoteDiagTarget, "Sina fallback for TDX missing codes failed",
                    {{"source", "sina"}, {"fallback", "true"}, {"error", sina.error()}});
    }
    co_return Outcome{std::move(tdx_quotes), true};
}

}  // namespace

std::vector<ResolvedAsset> tdx_targets(std::span<const ResolvedAsset> targets) {
    // The server quotes only the two-decimal A-share stocks in the units the decoder assumes.
    return filter(targets, [](const ResolvedAsset& t) { return tdx::is_tdx_eligible(t); });
}

std::vector<ResolvedAsset> tencent_targets(std::span<const ResolvedAsset> targets) {
    // collect_provider_ids fails a whole batch over one target without an id, so such targets are
    // taken out before the stage runs.
    return filter(targets, [](const ResolvedAsset& t) {
        return provider_id(t.asset, Provider::Tencent, IdPurpose::Quote).has_value();
    });
}

std::vector<ResolvedAsset> yahoo_targets(std::span<const ResolvedAsset> targets) {
    return filter(targets, [](const ResolvedAsset& t) { return t.market == Market::Us; });
}

std::vector<ResolvedAsset> sina_targets(std::span<const ResolvedAsset> targets) {
    return filter(targets, [](const ResolvedAsset& t) {
        return is_a_share_market(t.market) && provider_id(t.asset, Provider::Sina, IdPurpose::Quote).has_value();
    });
}

std::vector<ResolvedAsset> missing_targets(std::span<const ResolvedAsset> targets, std::span<const Quote> quotes) {
    // Market and code alone decide whether a target is answered; the instrument type plays no
    // part.
    std::set<Pair> answered;
    for (const Quote& q : quotes) answered.insert(key_of(q));
    return filter(targets, [&](const ResolvedAsset& t) { return !answered.contains(key_of(t)); });
}

// Targets B, A, B with quotes A1, B1, A2 give B1, A1: emplace keeps the first quote of each key,
// and the second B finds its entry gone. Quotes that match no target are dropped.
std::vector<Quote> order_quotes_by_targets(std::span<const ResolvedAsset> targets, std::vector<Quote> quotes) {
    std::map<Pair, std::size_t> first;  // the keys view into quotes, which stay untouched until the picks are made
    for (std::size_t i = 0; i < quotes.size(); ++i) first.emplace(key_of(quotes[i]), i);
    std::vector<std::size_t> picks;
    picks.reserve(std::min(targets.size(), first.size()));
    for (const ResolvedAsset& t : targets) {
        auto it = first.find(key_of(t));
        if (it == first.end()) continue;
        picks.push_back(it->second);
        first.erase(it);  // a repeated target takes nothing more
    }
    std::vector<Quote> out;
    out.reserve(picks.size());
    for (std::size_t i : picks) out.push_back(std::move(quotes[i]));
    return out;
}

asio::awaitable<QuotesResult> load_quotes_from_source(QuoteRoad road, std::vector<ResolvedAsset> targets,
                                                      std::size_t input_count, std::optional<std::string> source) {
    // A missing source means auto, and " TDX " becomes "tdx". The normalised text is also what the
    // failure and the log show.
    const std::string normalized = util::ascii_lower(util::trim(source ? std::string_view(*source) : "auto"));
    const auto name = source_name(normalized);
    if (!name) co_return std::unexpected("不支持的行情源: " + normalized);
    const auto start = Clock::now();

    // This start value makes an empty batch succeed with an empty list, without asking a source.
    // The source name has been checked by then, so a bad one still fails.
    Outcome outcome{std::vector<Quote>{}, false};
    if (!targets.empty()) {
        switch (*name) {
            case SourceName::Auto:
                outcome = co_await automatic_chain(road, targets);
                break;
            case SourceName::Tdx:
                outcome = co_await tdx_road(road, targets);
                break;
            default: {
                // targets is copied into the call because the ordering and the log below still
                // need it.
                QuotesResult r = co_await ask(*name, road, targets);
                outcome = Outcome{std::move(r), false};
                break;
            }
        }
    }

    const auto elapsed_ms =
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    if (!outcome.result) {
        // The flag follows from the source name here: a failed tdx or auto fetch has always
        // entered its fallback path, and a single provider has none.
        diag::event(diag::Level::Warn, kQuoteDiagTarget, "quote fetch failed",
                    {{"source", normalized},
                     {"input_count", std::to_string(input_count)},
                     {"request_count", std::to_string(targets.size())},
                     {"elapsed_ms", elapsed_ms},
                     {"fallback", bool_text(*name == SourceName::Tdx || *name == SourceName::Auto)},
                     {"error", outcome.result.error()}});
        co_return std::unexpected(std::move(outcome.result.error()));
    }
    // Ordering also removes repeated and unrequested quotes, so result_count below is taken after
    // it and may be smaller than request_count.
    auto quotes = order_quotes_by_targets(targets, std::move(*outcome.result));
    diag::event(diag::Level::Info, kQuoteDiagTarget, "quote fetch completed",
                {{"source", normalized},
                 {"input_count", std::to_string(input_count)},
                 {"request_count", std::to_string(targets.size())},
                 {"result_count", std::to_string(quotes.size())},
                 {"elapsed_ms", elapsed_ms},
                 {"fallback", bool_text(outcome.fallback)}});
    co_return quotes;
}

}  // namespace tw::market::quotes
