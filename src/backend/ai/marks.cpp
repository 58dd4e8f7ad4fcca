/*
 * Records two kinds of one-way marks for a user: the disclaimer accepted and a briefing read. Each
 * handler writes one row stamped with the service clock and answers with an empty object. The
 * statements do nothing on a conflict, so a repeated request succeeds and the first time stays.
 */
#include "backend/ai/marks.hpp"

#include "backend/ai/queries.hpp"
#include "backend/ai/ai_errors.hpp"
#include "backend/core/route_guard.hpp"
#include "backend/core/route_values.hpp"
#include "backend/http/body.hpp"

namespace tw::backend::ai {

namespace {

constexpr std::size_t kMaxSlot = 32;

boost::asio::awaitable<Outcome> ack_disclaimer(Services& services, const SessionUser& user) {
    const long long now = services.now_ms();
    auto work = [uid = user.user_id, now](store::Sql& sql) { sql.exec(queries::kAckDisclaimer, uid, now); };
    must(co_await services.db.write(std::move(work)));
    co_return Reply::json(Json::object());
}

boost::asio::awaitable<Outcome> mark_briefing_read(Services& services, Request& request, const SessionUser& user) {
    auto body = json_body(request, kBadRequest);
    if (!body) co_return std::unexpected(body.error());
    auto day = body->text("day");
    if (!day) co_return std::unexpected(day.error());
    // china_day_start serves only as a check here; the day is stored as the text that was sent.
    if (!china_day_start(*day)) co_return std::unexpected(bad_request("field `day` must be a day YYYY-MM-DD"));
    auto slot = body->text("slot");
    if (!slot) co_return std::unexpected(slot.error());
    // Only the length is checked, 1 to 32 bytes, so a slot name that matches no briefing is stored
    // as well.
    if (slot->empty() || slot->size() > kMaxSlot)
        co_return std::unexpected(bad_request("field `slot` must be a slot name"));
    const long long now = services.now_ms();
    auto work = [uid = user.user_id, day = *day, slot = *slot, now](store::Sql& sql) {
        sql.exec(queries::kReadBriefing, uid, day, slot, now);
    };
    must(co_await services.db.write(std::move(work)));
    co_return Reply::json(Json::object());
}

}  // namespace

std::vector<store::Migration> mark_migrations() {
    // The primary key over user, day and slot is what the conflict clause of kReadBriefing relies
    // on, so the two must change together.
    return {
        {"ai/3-marks",
         {user_row_table("ai_disclaimer_acks", R"sql(
             acked_ms BIGINT NOT NULL)
         )sql"),
          user_table("ai_briefing_reads", R"sql(
                  day TEXT NOT NULL,
                  slot TEXT NOT NULL,
                  read_ms BIGINT NOT NULL,
                  PRIMARY KEY (user_id, day, slot))
              )sql")},
         {}},
    };
}

void register_mark_routes(RouteTable& table, Services& s) {
    add_route(table, s, "POST", "/ai/ack-disclaimer", Guard::BoundSession, ack_disclaimer);
    add_route(table, s, "POST", "/ai/briefings/mark-read", Guard::BoundSession, mark_briefing_read);
}

}  // namespace tw::backend::ai
