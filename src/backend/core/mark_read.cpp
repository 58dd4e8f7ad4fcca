/*
 * Reads the body's ids, refuses a bad body before the database is touched, then updates the rows
 * one by one inside a single write and replies with the count.
 */
#include "backend/core/mark_read.hpp"

#include "backend/core/route_values.hpp"
#include "backend/http/body.hpp"

namespace tw::backend {

boost::asio::awaitable<Outcome> mark_rows_read(Services& services, const Request& request, const SessionUser& user,
                                               const store::Query& mark) {
    auto body = json_body(request);
    if (!body) co_return std::unexpected(body.error());
    auto ids = read_ids(body->find("ids"), kMaxMarkReadIds);
    if (!ids) co_return std::unexpected(bad_request(ids.error()));
    const long long now = services.now_ms();
    // The references stay valid because this coroutine's frame lives until the awaited write ends;
    // one `now` serves each row and the reply, so they agree.
    auto work = [&, uid = user.user_id](store::Sql& sql) {
        long long marked = 0;
        for (long long id : *ids) marked += sql.exec(mark, now, id, uid);
        return marked;
    };
    Json out = Json::object();
    out["marked"] = must(co_await services.db.write(std::move(work)));
    out["read_at"] = iso_time(now);
    co_return Reply::json(std::move(out));
}

}  // namespace tw::backend
