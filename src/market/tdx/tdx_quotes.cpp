/*
 * Fetches quotes for a list of targets over one new connection and maps the server's records to
 * Quote. The blocking fetch opens the connection, sends the codes in target order, then finds the
 * target of each returned record through an index keyed by code. The index holds pointers into the
 * caller's targets, which must stay in place until the mapping is done.
 */
#include "market/tdx/tdx_quotes.hpp"

#include "market/quote_helpers.hpp"

namespace tw::market::tdx {

bool is_tdx_eligible(const ResolvedAsset& target) {
    const std::string_view code = target.code;
    switch (target.market) {
        case Market::Sh:
            return code.starts_with("60") || code.starts_with("68");
        case Market::Sz:
            return code.starts_with("00") || code.starts_with("30");
        default:
            return false;
    }
}

// Every market but Sh gets the Shenzhen byte, so targets of other markets have to be filtered out
// beforehand, as is_tdx_eligible does.
std::uint8_t tdx_market_byte(Market market) { return market == Market::Sh ? kMarketSh : kMarketSz; }

std::unordered_map<std::string, const ResolvedAsset*> index_targets_by_code(std::span<const ResolvedAsset> targets) {
    std::unordered_map<std::string, const ResolvedAsset*> index;
    index.reserve(targets.size());
    // The code alone is the key. Among eligible targets the prefixes of the two markets differ, so
    // a Shanghai and a Shenzhen code cannot collide.
    for (const ResolvedAsset& t : targets) index.insert_or_assign(t.code, &t);
    return index;
}

Quote tdx_record_to_quote(const TdxQuote& record, const ResolvedAsset& target) {
    Quote q;
    // Market and code come from the target, so the quote carries the identity that was asked for.
    q.market = std::string(market_text(target.market));
    q.code = target.code;
    q.name = record.name;
    q.price = record.price;
    q.prev_close = record.prev_close;
    q.open = record.open;
    q.high = record.high;
    q.low = record.low;
    // Without a positive previous close there is no base for a change, and both change fields keep
    // their defaults.
    if (record.prev_close > 0) {
        const DerivedChange change = derived_change(record.price, record.prev_close);
        q.change_percent = change.change_percent;
        q.change_amount = change.change_amount;
    }
    q.volume = volume_in_shares(target.asset, record.volume, true);
    q.amount = record.amount;
    if (has_not_traded(record.price, record.prev_close)) mark_not_traded(q);
    mark_missing_day_values(q);
    q.source = kTdxSourceId;
    return q;
}

std::expected<std::vector<Quote>, std::string> fetch_tdx_quotes_blocking(std::span<const ResolvedAsset> targets,
                                                                         const TdxServer& server,
                                                                         std::shared_ptr<TdxCancel> cancel) {
    TdxConnection connection(server.address, server.timeout, std::move(cancel));
    if (auto opened = connection.open(); !opened) return std::unexpected("TDX连接失败: " + opened.error());
    const auto index = index_targets_by_code(targets);
    std::vector<TdxCode> codes;
    codes.reserve(targets.size());
    for (const ResolvedAsset& t : targets) codes.push_back(TdxCode{tdx_market_byte(t.market), t.code});
    auto records = connection.fetch_quotes(codes);
    if (!records) return std::unexpected("TDX行情失败: " + records.error());
    std::vector<Quote> quotes;
    quotes.reserve(records->size());
    for (const TdxQuote& record : *records) {
        const auto it = index.find(record.code);
        // The result can therefore be shorter than the targets; callers must match quotes by code,
        // not by position.
        if (it == index.end()) continue;
        quotes.push_back(tdx_record_to_quote(record, *it->second));
    }
    return quotes;
}

}  // namespace tw::market::tdx
