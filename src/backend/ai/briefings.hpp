#pragma once
// The market briefings: GET /ai/briefings?day=YYYY-MM-DD answers the user's briefings of that day in slot order,
// and the writer asks the model for each user's briefing at the three slots of a trading day (am 09:00, noon 12:05,
// close 15:10, Beijing time) from the market facts of the moment. A briefing is one row written in one statement,
// at most once per user, day and slot; a slot whose generation failed is tried once more and otherwise skipped.
// Without a model there are none.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "backend/core/quotes.hpp"
#include "backend/core/services.hpp"
#include "backend/http/route_table.hpp"
#include "backend/store/database.hpp"

namespace tw::backend::ai {

struct BriefingSlot {
    const char* id;  // "am", "noon", "close"
    int minute;      // minutes after midnight, Beijing time
    const char* label;
};
extern const BriefingSlot kBriefingSlots[3];

// Whether an instant falls on a weekday in China time (the trading days the writer knows of).
bool is_trading_day(std::int64_t ms);

std::vector<store::Migration> briefing_migrations();
void register_briefing_routes(RouteTable& table, Services& services);

// The facts a user's briefing is written from (the indices' and the user's securities' quotes, the day's notices),
// as text for the model; an error when they cannot be had now.
using BriefingFacts =
    std::function<boost::asio::awaitable<std::expected<std::string, std::string>>(const std::string& user_id)>;

// The facts of the moment from the market: the main indices and the first codes of the user's watchlist snapshot
// quoted through `quotes`, and the user's anomaly notices of the day. Fails when no quote came.
BriefingFacts market_facts(store::Database& db, WallClock clock, QuoteFetch quotes);

class BriefingWriter {
public:
    BriefingWriter(Services& services, BriefingFacts facts) : services_(services), facts_(std::move(facts)) {}

    // Writes what is due at `now_ms`: for the slot of today that has begun and whose successor has not, every
    // user's missing briefing. Each slot is worked on once per process; gives the number of briefings written.
    boost::asio::awaitable<int> tick(std::int64_t now_ms);

private:
    boost::asio::awaitable<bool> write_one(const std::string& user_id, const std::string& day,
                                           const BriefingSlot& slot);

    Services& services_;
    BriefingFacts facts_;
    std::set<std::string> worked_;  // "day/slot"
};

}  // namespace tw::backend::ai
