/*
 * Turns a client's list into a new array built field by field, so keys it doesn't know are dropped
 * and the input stays untouched. Checking stops at the first fault, whose text names the entry by
 * its index, as in "codes[3].pinned must be a boolean". The result is either the whole rewritten
 * list or that text, never a partial list.
 */
#include "backend/watchlist/watchlist_entries.hpp"

#include <set>

namespace tw::backend::watchlist {

namespace {

// Counts bytes, not characters: 21 three-byte UTF-8 characters fit, 22 do not.
constexpr std::size_t kMaxTextBytes = 64;

bool known_market(const std::string& m) { return m == "sh" || m == "sz" || m == "bj" || m == "hk" || m == "us"; }

std::string at(std::size_t i) { return "codes[" + std::to_string(i) + "]"; }

// The type test comes first because get_ref throws on a value that is not a string.
bool short_text(const Json& v) {
    return v.is_string() && !v.get_ref<const std::string&>().empty() &&
           v.get_ref<const std::string&>().size() <= kMaxTextBytes;
}

}  // namespace

std::expected<Json, std::string> read_entries(const Json& codes) {
    if (!codes.is_array()) return std::unexpected("`codes` must be a list");
    if (codes.size() > kMaxEntries)
        return std::unexpected("`codes` holds more than " + std::to_string(kMaxEntries) + " entries");
    Json out = Json::array();
    std::set<std::string> seen;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const Json& e = codes[i];
        if (!e.is_object()) return std::unexpected(at(i) + " must be an object");
        auto market = e.find("market");
        auto symbol = e.find("symbol");
        // short_text runs before get<std::string>, so a number or null here gives the error text
        // instead of an exception.
        if (market == e.end() || !short_text(*market) || !known_market(market->get<std::string>()))
            return std::unexpected(at(i) + ".market is not a known market");
        if (symbol == e.end() || !short_text(*symbol)) return std::unexpected(at(i) + ".symbol must be a text");
        auto code = e.find("code");
        // Compares JSON values, so the number 5 does not equal the symbol "5"; null counts as
        // absent.
        if (code != e.end() && !code->is_null() && *code != *symbol)
            return std::unexpected(at(i) + ".code must equal the symbol");
        auto pinned = e.find("pinned");
        if (pinned == e.end() || !pinned->is_boolean()) return std::unexpected(at(i) + ".pinned must be a boolean");
        auto order = e.find("order");
        // The sign is checked before the unsigned conversion, where -1 would wrap to a huge value.
        // 0 and 2000 pass; 2001 and the float 1.0 do not.
        if (order == e.end() ||
            !(order->is_number_unsigned() || (order->is_number_integer() && order->get<long long>() >= 0)) ||
            order->get<unsigned long long>() > kMaxEntries)
            return std::unexpected(at(i) + ".order must be an integer of 0 or more");
        auto type = e.find("instrumentType");
        if (type != e.end() && !(type->is_string() && (*type == "stock" || *type == "etf")))
            return std::unexpected(at(i) + ".instrumentType must be \"stock\" or \"etf\"");
        auto venue = e.find("venue");
        // A null venue passes and is left out of the output, while a null currency, providerIds or
        // instrumentType is refused.
        if (venue != e.end() && !venue->is_null() && !short_text(*venue))
            return std::unexpected(at(i) + ".venue must be a text");
        auto currency = e.find("currency");
        if (currency != e.end() && !short_text(*currency)) return std::unexpected(at(i) + ".currency must be a text");
        auto providers = e.find("providerIds");
        if (providers != e.end() && !providers->is_object())
            return std::unexpected(at(i) + ".providerIds must be an object");
        const std::string id = market->get<std::string>() + ":" + symbol->get<std::string>();
        // The key joins market and symbol, as in "sh:000001", so one symbol may appear under two
        // markets but not twice under one.
        if (!seen.insert(id).second) return std::unexpected(at(i) + " repeats " + id);

        Json entry = Json::object();
        entry["market"] = *market;
        entry["symbol"] = *symbol;
        if (type != e.end()) entry["instrumentType"] = *type;
        if (venue != e.end() && !venue->is_null()) entry["venue"] = *venue;
        if (currency != e.end()) entry["currency"] = *currency;
        if (providers != e.end()) entry["providerIds"] = *providers;
        // Written from the symbol even when the client sent no code, so each stored entry has one.
        entry["code"] = *symbol;
        entry["pinned"] = *pinned;
        entry["order"] = *order;
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace tw::backend::watchlist
