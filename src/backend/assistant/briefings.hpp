#pragma once
// The market briefings: GET /ai/briefings?day=YYYY-MM-DD answers the user's briefings of that day in slot order,
// and the writer asks the model for each signed-in user's briefing at the three slots of a trading day (am 09:00,
// noon 12:05, close 15:10, Beijing time) from the market facts of the moment. A slot is done per user: every tick
// works the users signed in whose briefing of the due slot is missing, each (user, slot) claimed in the database
// first, so that it is asked once whatever the number of writers. A briefing is one row written in one statement;
// a briefing whose generation failed is tried once more and otherwise skipped for that slot. Without a model there
// are none.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/quotes.hpp"
#include "backend/core/services.hpp"
#include "backend/http/route_table.hpp"
#include "backend/store/database.hpp"

namespace tw::backend::assistant {

struct BriefingSlot {
    const char* id;  // "am", "noon", "close"
    int minute;      // minutes after midnight, Beijing time
    const char* label;
};
extern const BriefingSlot kBriefingSlots[3];

// Briefings asked of the model at once by one writer.
inline constexpr int kBriefingModelCalls = 8;

// Whether an instant falls on a weekday in China time (the trading days the writer knows of).
bool is_trading_day(std::int64_t ms);

std::vector<store::Migration> briefing_migrations();
void register_briefing_routes(RouteTable& table, Services& services);

// The title and points of the user's briefing of that day and slot, as text for the model; none when the user has
// no such briefing.
std::optional<std::string> briefing_text(store::Sql& sql, const std::string& user_id, const std::string& day,
                                         const std::string& slot);

// A user's facts for the model, taken from the facts of one pass; an error when they cannot be had.
using UserFacts =
    std::function<boost::asio::awaitable<std::expected<std::string, std::string>>(const std::string& user_id)>;

// The facts of one pass, fetched once for the users due (the indices' and their securities' quotes), giving each
// user's text; an error when they cannot be had now.
using BriefingFacts = std::function<boost::asio::awaitable<std::expected<UserFacts, std::string>>(
    const std::vector<std::string>& user_ids)>;

// The facts of the moment from the market: the main indices and the first codes of each user's watchlist snapshot,
// quoted through `quotes` in one call for the whole pass, and each user's anomaly notices of the day. Fails when no
// quote came.
BriefingFacts market_facts(store::Database& db, WallClock clock, QuoteFetch quotes);

// A claim older than this whose briefing was neither written nor skipped (its writer stopped) may be taken again.
inline constexpr std::int64_t kBriefingClaimLeaseMs = 15 * 60'000;

class BriefingWriter {
public:
    BriefingWriter(Services& services, BriefingFacts facts) : services_(services), facts_(std::move(facts)) {}

    // Writes what is due at `now_ms`: for the slot of today that has begun and whose successor has not, the
    // briefing of every user signed in that has none and that no writer holds, at most kBriefingModelCalls at once.
    // Gives the number of briefings written.
    boost::asio::awaitable<int> tick(std::int64_t now_ms);

private:
    boost::asio::awaitable<std::expected<void, std::string>> write_one(const UserFacts& facts,
                                                                       const std::string& user_id,
                                                                       const std::string& day,
                                                                       const BriefingSlot& slot);

    Services& services_;
    BriefingFacts facts_;
};

}  // namespace tw::backend::assistant
