#include "backend/core/mark_read.hpp"

#include "backend/core/route_values.hpp"
#include "backend/http/body.hpp"

namespace tw::backend {

boost::asio::awaitable<Outcome> mark_rows_read(Services& services, const Request& request, const SessionUser& user,
                                               std::string_view table) {
    auto body = json_object_body(request);
    if (!body) co_return std::unexpected(body.error());
    auto ids = read_ids(Fields(*body).find("ids"), kMaxMarkReadIds);
    if (!ids) co_return std::unexpected(bad_request(ids.error()));
    const long long now = services.now_ms();
    const std::string update =
        "UPDATE " + std::string(table) + " SET read_ms = :n WHERE id = :i AND user_id = :u AND read_ms IS NULL";
    auto work = [&, uid = user.user_id](store::Sql& sql) {
        long long marked = 0;
        for (long long id : *ids) {
            soci::statement st = (sql.session.prepare << update, soci::use(now), soci::use(id), soci::use(uid));
            marked += store::Sql::changed(st);
        }
        return marked;
    };
    Json out = Json::object();
    out["marked"] = must(co_await services.db.write(std::move(work)));
    out["read_at"] = iso_time(now);
    co_return Reply::json(std::move(out));
}

}  // namespace tw::backend
