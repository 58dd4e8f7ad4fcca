/*
 * Builds one request for a whole batch of targets and turns the text reply into quotes. The fetch
 * collects the ids, sends the request and hands the reply to the parser with the same targets,
 * which there decide what statements are accepted. A failure to collect ids or to get the reply
 * ends the batch as an error, while an unusable statement drops just its own quote. A batch can
 * therefore succeed with fewer quotes than targets, or with none.
 */
#include "market/quotes/sina_quotes.hpp"

#include <charconv>
#include <map>
#include <optional>
#include <utility>

#include "market/date_helpers.hpp"
#include "market/quote_helpers.hpp"
#include "net/senders.hpp"
#include "util/text.hpp"

namespace tw::market::quotes {

namespace {

std::optional<std::uint32_t> unsigned_part(std::string_view text) {
    std::uint32_t v = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character that is no digit, so the end pointer is checked as
    // well: "09" gives 9, while "1a" and "" give nothing.
    if (text.empty() || res.ec != std::errc{} || res.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

// Field 30 "YYYY-MM-DD" and field 31 "HH:MM:SS", Beijing time.
std::optional<std::string> sina_quote_time(std::string_view date_field, std::string_view time_field) {
    const std::string_view d = util::trim(date_field);
    const std::string_view t = util::trim(time_field);
    // Lengths and separators are tested before the fixed offsets below are used, so each substr
    // stays inside its text.
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return std::nullopt;
    if (t.size() != 8 || t[2] != ':' || t[5] != ':') return std::nullopt;
    const auto year = unsigned_part(d.substr(0, 4));
    const auto month = unsigned_part(d.substr(5, 2));
    const auto day = unsigned_part(d.substr(8, 2));
    const auto hour = unsigned_part(t.substr(0, 2));
    const auto minute = unsigned_part(t.substr(3, 2));
    const auto second = unsigned_part(t.substr(6, 2));
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    return format_quote_time(*year, *month, *day, *hour, *minute, *second);
}

// "sh", "sz" or "bj" followed by 6 digits, already lower-cased.
std::optional<Market> a_share_id_market(std::string_view id) {
    // The length test has to come first, because substr(2) throws on an id shorter than two
    // characters.
    if (id.size() != 8 || !util::is_digits_of_length(id.substr(2), 6)) return std::nullopt;
    const auto market = market_from_text(id.substr(0, 2));
    if (!market || !is_a_share_market(*market)) return std::nullopt;
    return market;
}

}  // namespace

std::string sina_quote_url(std::string_view quote_host, const std::vector<std::string>& ids) {
    std::string url(quote_host);
    url += "/list=";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) url += ',';
        url += ids[i];
    }
    return url;
}

asio::awaitable<QuotesResult> fetch_sina_quotes(net::HttpClient client, std::vector<ResolvedAsset> targets,
                                                const net::Endpoints& endpoints) {
    // An empty batch succeeds without a request being sent.
    if (targets.empty()) co_return std::vector<Quote>{};
    auto ids = collect_provider_ids(targets, Provider::Sina);
    if (!ids) co_return std::unexpected(std::move(ids.error()));
    auto text = co_await net::with_text_quote_timeout(std::move(client), sina_quote_url(endpoints.sina_quote, *ids),
                                                      endpoints.sina_finance_site, "新浪");
    if (!text) co_return std::unexpected(std::move(text.error()));
    // targets is a by-value parameter held by the coroutine, so it is still alive here after the
    // wait for the reply.
    co_return parse_sina_quotes(*text, targets);
}

std::vector<Quote> parse_sina_quotes(std::string_view reply, std::span<const ResolvedAsset> targets) {
    std::map<std::pair<Market, std::string_view>, const ResolvedAsset*> index;
    // The keys view the code strings inside targets, so the index must not outlive them. A
    // repeated market and code keeps its first entry.
    for (const ResolvedAsset& t : targets) index.emplace(std::pair<Market, std::string_view>(t.market, t.code), &t);

    std::vector<Quote> quotes;
    for (const Statement& st : read_statements(reply)) {
        if (st.name.size() < kSinaStatementPrefix.size() || !st.name.starts_with(kSinaStatementPrefix)) continue;
        const std::string id = util::ascii_lower(util::trim(st.name.substr(kSinaStatementPrefix.size())));
        if (id.empty()) continue;
        const auto market = a_share_id_market(id);
        if (!market) continue;
        // This views id, which lives until the end of the iteration; the quote takes its own copy
        // below.
        const std::string_view code = std::string_view(id).substr(2);
        // Statements for codes outside the batch are dropped. A statement repeated in the reply is
        // not filtered and gives a quote each time.
        if (!index.contains({*market, code})) continue;

        if (st.value.empty()) continue;
        const auto f = split_fields(st.value, ',');
        // Ten fields make f[0] to f[9] valid, which covers the reads that follow; the time fields
        // have their own test.
        if (f.size() < kSinaMinFields) continue;
        const std::string_view name = util::trim(f[0]);
        if (name.empty()) continue;
        const auto open = parse_numeric_text(f[1]);
        const auto prev_close = parse_numeric_text(f[2]);
        const auto price = parse_numeric_text(f[3]);
        const auto high = parse_numeric_text(f[4]);
        const auto low = parse_numeric_text(f[5]);
        const auto volume = parse_numeric_text(f[8]);
        const auto amount = parse_numeric_text(f[9]);
        // One unreadable number among these drops the whole statement, so no half-filled quote
        // gets out.
        if (!open || !prev_close || !price || !high || !low || !volume || !amount) continue;

        Quote q;
        q.market = std::string(market_text(*market));
        q.code = std::string(code);
        q.name = std::string(name);
        q.price = *price;
        // A previous close of 0 or less gives no base for a percentage, so both changes are set to
        // 0.
        const DerivedChange change = *prev_close > 0 ? derived_change(*price, *prev_close) : DerivedChange{0, 0};
        q.change_percent = change.change_percent;
        q.change_amount = change.change_amount;
        q.prev_close = *prev_close;
        q.open = *open;
        q.high = *high;
        q.low = *low;
        q.volume = *volume;
        q.amount = *amount;
        // Both helpers change the quote in place and so come after the assignments above, which
        // would otherwise overwrite their work.
        if (has_not_traded(*price, *prev_close)) mark_not_traded(q);
        mark_missing_day_values(q);
        // Index 31 needs 32 fields. A shorter statement still yields a quote, just without a time.
        if (f.size() >= 32) q.quote_time = sina_quote_time(f[30], f[31]);
        q.source = std::string(SINA_SOURCE_ID);
        quotes.push_back(std::move(q));
    }
    return quotes;
}

}  // namespace tw::market::quotes
