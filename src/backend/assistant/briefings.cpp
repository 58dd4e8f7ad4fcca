/*
 * Has the model write market briefings and serves them to their users. A tick picks the slot that
 * is due, reads which signed-in users still lack it, fetches the quotes once for them all, and
 * lets a few workers claim users one by one and have each briefing generated, checked and stored.
 * The claim is written before the model is asked, so a second writer passes over a user already in
 * hand. The workers share state in the tick's own frame, which waits for all of them before it
 * ends.
 */
#include "backend/assistant/briefings.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "backend/assistant/queries.hpp"
#include "backend/core/sessions.hpp"
#include "backend/assistant/chat.hpp"
#include "backend/assistant/prompt.hpp"
#include "backend/ai/watchlist_snapshot.hpp"
#include "backend/anomaly/anomaly_routes.hpp"
#include "backend/core/family.hpp"
#include "backend/core/route_guard.hpp"
#include "backend/core/route_values.hpp"
#include "backend/http/body.hpp"
#include "backend/model/model_client.hpp"
#include "util/diag.hpp"
#include "util/json_dump.hpp"
#include "util/text.hpp"

namespace tw::backend::assistant {

// Must stay in ascending order of minute (540, 725, 910): the tick takes the last slot that has
// begun, and the position in this array is stored as the slot's order.
const BriefingSlot kBriefingSlots[3] = {
    {"am", 9 * 60, "早盘"}, {"noon", 12 * 60 + 5, "午间"}, {"close", 15 * 60 + 10, "收盘"}};

namespace {

namespace asio = boost::asio;

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::size_t kMaxPoints = 8;

// Checks the shape alone, not the calendar: "2025-19-40" passes, "2025-1-04" does not. The day is
// used as a text key, so it is not converted to a date.
bool valid_day(std::string_view d) {
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!util::is_ascii_digit(d[i])) return false;
    return true;
}

// Both lists start as empty arrays, so that a briefing without sources is stored as "[]" and not
// as "null".
struct Briefing {
    std::string title;
    Json points = Json::array();
    std::string content;
    Json sources = Json::array();
};

// The model's briefing, or why it is not one. Sources that are not https links are left out.
std::expected<Briefing, std::string> read_briefing(std::string_view answer) {
    std::string_view text = util::trim(answer);
    // Models often wrap JSON in a code fence. In "```json\n{}\n```" the newline is at 7 and the
    // last fence at 11, so the three bytes from 8 are kept and trimmed to "{}". With an opening
    // fence alone, rfind finds that same fence at 0, which is not after the newline, and the
    // answer is refused.
    if (text.starts_with("```")) {
        const auto open = text.find('\n');
        const auto close = text.rfind("```");
        if (open == std::string_view::npos || close <= open) return std::unexpected("an unclosed code block");
        text = util::trim(text.substr(open + 1, close - open - 1));
    }
    // Parsed without exceptions: broken JSON gives a discarded value, which becomes an ordinary
    // refusal that the writer can retry.
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::unexpected("not a JSON object");
    Briefing b;
    // Gives an empty text for a field that is missing, of another type or blank, so the one
    // emptiness check below covers all three cases.
    auto text_of = [&](const char* name) -> std::string {
        auto v = j.find(name);
        return v != j.end() && v->is_string() ? std::string(util::trim(v->get<std::string>())) : std::string();
    };
    b.title = text_of("title");
    b.content = text_of("content");
    if (b.title.empty() || b.content.empty()) return std::unexpected("no title or content");
    // Looser than the request, which asks for 3 to 5 points: a briefing with 1 to 8 is still
    // accepted. One blank or non-text point refuses the whole briefing.
    auto points = j.find("points");
    if (points == j.end() || !points->is_array() || points->empty() || points->size() > kMaxPoints)
        return std::unexpected("points must be a list of 1 to 8 texts");
    for (const auto& p : *points) {
        if (!p.is_string() || util::trim(p.get<std::string>()).empty()) return std::unexpected("a point is not text");
        b.points.push_back(std::string(util::trim(p.get<std::string>())));
    }
    // Sources are optional, so a malformed one is dropped without refusing the briefing, and a
    // missing list leaves the array empty.
    if (auto sources = j.find("sources"); sources != j.end() && sources->is_array()) {
        for (const auto& s : *sources) {
            if (!s.is_object()) continue;
            auto name = s.find("name");
            auto url = s.find("url");
            if (name == s.end() || url == s.end() || !name->is_string() || !url->is_string()) continue;
            if (!url->get<std::string>().starts_with("https://")) continue;
            b.sources.push_back(Json{{"name", *name}, {"url", *url}});
        }
    }
    // Title, content and points are checked in one go, before anything is stored; a hit counts as
    // a failed generation and leads to the retry in the tick.
    std::string all = b.title + b.content;
    for (const auto& p : b.points) all += p.get<std::string>();
    if (breaks_promise(all)) return std::unexpected("the briefing gives advice");
    return b;
}

// The keys named in this request are the ones read_briefing looks up, so the two must change
// together.
std::string briefing_request(const BriefingSlot& slot, const std::string& day, const std::string& facts) {
    return "请根据下面的公开市场数据，为 " + day + " 写一份" + slot.label +
           "市场速览。只回答一个 JSON "
           "对象（不加其他文字）：{\"title\":不超过30字的标题,\"points\":[3到5条要点，每条一句],"
           "\"content\":一段概述,\"sources\":[{\"name\":来源名称,\"url\":https 链接}]}。\n数据：\n" +
           facts;
}

// The indices every briefing speaks of.
constexpr std::pair<const char*, const char*> kIndices[] = {{"sh000001", "上证指数"},
                                                            {"sz399001", "深证成指"},
                                                            {"sz399006", "创业板指"},
                                                            {"sh000300", "沪深300"},
                                                            {"sh000688", "科创50"}};
// These caps bound how much one user adds to the request: at most 20 securities and 20 notices
// beside the indices.
constexpr int kMaxUserCodes = 20;
constexpr int kMaxNotices = 20;

std::string quote_line(const MoveQuote& q) {
    char buf[160];
    // Without a positive previous close there is nothing to divide by, and the change is given as
    // 0. A price of 10.50 after a close of 10.00 reads "+5.00%".
    const double change = q.prev_close > 0 ? (q.price - q.prev_close) / q.prev_close * 100 : 0;
    std::snprintf(buf, sizeof buf, "%s %.2f，涨跌幅 %+.2f%%", q.code.c_str(), q.price, change);
    // With a name the figures go in brackets after it; without one the line begins at the code.
    return (q.name.empty() ? std::string() : q.name + "（") + buf + (q.name.empty() ? "" : "）");
}

asio::awaitable<Outcome> get_briefings(Services& services, Request& request, const SessionUser& user) {
    auto day = request.query_value("day");
    if (!day || !valid_day(*day)) co_return std::unexpected(bad_request("query `day` must be YYYY-MM-DD"));
    auto work = [id = user.user_id, d = std::string(*day)](store::Sql& sql) {
        Json out = Json::array();
        // The bindings follow the column order of kBriefings. Points and sources were stored as
        // JSON text and are parsed again here, so that the client gets lists and not quoted
        // strings.
        for (const auto& [slot, title, points, content, sources, read] :
             sql.rows<std::string, std::string, std::string, std::string, std::string, long long>(queries::kBriefings,
                                                                                                  id, d)) {
            Json b = Json::object();
            b["day"] = d;
            b["slot"] = slot;
            b["title"] = title;
            b["unread"] = read == 0;
            b["points"] = Json::parse(points, nullptr, false);
            b["content"] = content;
            b["sources"] = Json::parse(sources, nullptr, false);
            out.push_back(std::move(b));
        }
        return out;
    };
    auto list = must(co_await services.db.read(std::move(work)));
    co_return Reply::json(Json{{"briefings", std::move(list)}});
}

}  // namespace

// Only the weekday decides: a public holiday that falls on a Wednesday counts as a trading day.
bool is_trading_day(std::int64_t ms) {
    const int wday = china_weekday(ms);
    return wday != 0 && wday != 6;
}

// Both tables are keyed by user, day and slot, so there is at most one briefing and one claim for
// each. The claim has its own table because it exists before the briefing does, and also for a
// slot that was skipped. slot_order is kept because sorting the ids as text would put "close"
// before "noon".
std::vector<store::Migration> briefing_migrations() {
    return {
        {"ai_chat/2-briefings",
         {user_table("ai_briefings", R"sql(
                 day TEXT NOT NULL,
                 slot TEXT NOT NULL,
                 slot_order INTEGER NOT NULL,
                 title TEXT NOT NULL,
                 points TEXT NOT NULL,
                 content TEXT NOT NULL,
                 sources TEXT NOT NULL,
                 created_ms BIGINT NOT NULL,
                 PRIMARY KEY (user_id, day, slot))
             )sql")},
         {}},
        {"ai_chat/3-briefing-claims",
         {user_table("ai_briefing_claims", R"sql(
                 day TEXT NOT NULL,
                 slot TEXT NOT NULL,
                 claimed_ms BIGINT NOT NULL,
                 done INTEGER NOT NULL,
                 PRIMARY KEY (user_id, day, slot))
             )sql")},
         {}},
    };
}

// Stored points that do not parse as a list are passed over, leaving the title alone, so a
// follow-up question can still go ahead.
std::optional<std::string> briefing_text(store::Sql& sql, const std::string& user_id, const std::string& day,
                                         const std::string& slot) {
    auto row = sql.one<std::string, std::string>(queries::kSlotBriefing, user_id, day, slot);
    if (!row) return std::nullopt;
    auto& [title, points] = *row;
    std::string text = title + "\n";
    const Json list = Json::parse(points, nullptr, false);
    if (list.is_array())
        for (const auto& p : list)
            if (p.is_string()) text += "- " + p.get<std::string>() + "\n";
    return text;
}

void register_briefing_routes(RouteTable& table, Services& services) {
    add_route(table, services, "GET", "/ai/briefings", Guard::BoundSession,
              [&services](Request& r, const SessionUser& u) { return get_briefings(services, r, u); });
}

// Works in two stages. The outer call gathers the codes of all users due and quotes them once; the
// function it gives back then builds one user's text from those quotes, reading only that user's
// codes and notices. The database must outlive both functions.
BriefingFacts market_facts(store::Database& db, WallClock clock, QuoteFetch quotes) {
    return [&db, clock = std::move(clock), quotes = std::move(quotes)](
               const std::vector<std::string>& user_ids) -> asio::awaitable<std::expected<UserFacts, std::string>> {
        const std::string day = china_day(clock());
        auto held = co_await db.read([&](store::Sql& sql) {
            // A set, so that a security held by many users is quoted once: two users with 20 codes
            // each, 5 of them in common, add 35 codes.
            std::set<std::string> codes;
            for (const auto& id : user_ids)
                for (auto& c : ai::user_snapshot_codes(sql, id, kMaxUserCodes)) codes.insert(std::move(c));
            return codes;
        });
        if (!held) co_return std::unexpected("storage: " + held.error().message);
        std::vector<std::string> asked;
        for (const auto& [code, name] : kIndices) asked.emplace_back(code);
        // A user may hold one of the indices too; it is already in the list and must not be asked
        // for twice.
        for (const auto& c : *held)
            if (std::find(asked.begin(), asked.end(), c) == asked.end()) asked.push_back(c);
        auto got = co_await quotes(asked);
        if (!got) co_return std::unexpected(got.error());
        if (got->empty()) co_return std::unexpected(std::string("no quotes"));

        std::string indices = "时间：" + day + "（北京时间）\n主要指数：\n";
        // Filled here and only read afterwards, so the workers can look up quotes from several
        // threads without a lock. Held by shared_ptr, since copies of the returned function share
        // it.
        auto by_code = std::make_shared<std::map<std::string, MoveQuote>>();
        for (const auto& q : *got) {
            const auto index = std::find_if(std::begin(kIndices), std::end(kIndices),
                                            [&](const auto& i) { return q.code == i.first; });
            // Index quotes go into the text common to all users and the others into the map, so an
            // index a user holds is not repeated among that user's own securities.
            if (index == std::end(kIndices)) {
                by_code->emplace(q.code, q);
                continue;
            }
            MoveQuote named = q;
            if (named.name.empty()) named.name = index->second;
            indices += "- " + quote_line(named) + "\n";
        }
        UserFacts of_user =
            [&db, day, indices = std::move(indices),
             by_code](const std::string& user_id) -> asio::awaitable<std::expected<std::string, std::string>> {
            struct Held {
                std::vector<std::string> codes;
                std::vector<std::string> notices;
            };
            // The day was fixed when the pass began, so the notices belong to the same day as the
            // heading even if midnight has passed since.
            auto own = co_await db.read([&](store::Sql& sql) {
                return Held{ai::user_snapshot_codes(sql, user_id, kMaxUserCodes),
                            anomaly::day_notice_summaries(sql, user_id, day, kMaxNotices)};
            });
            if (!own) co_return std::unexpected("storage: " + own.error().message);
            std::string text = indices;
            std::string lines;
            // A code for which no quote came is left out. When none came, or the user has no
            // notices, the heading of that section is left out too.
            for (const auto& c : own->codes)
                if (auto q = by_code->find(c); q != by_code->end()) lines += "- " + quote_line(q->second) + "\n";
            if (!lines.empty()) text += "用户自选：\n" + lines;
            if (!own->notices.empty()) {
                text += "今日异动提醒：\n";
                for (const auto& n : own->notices) text += "- " + n + "\n";
            }
            co_return text;
        };
        co_return of_user;
    };
}

// One attempt for one user: facts, model, check, store. Each error begins with the step that
// failed, and an attempt that fails before the store writes nothing, so the caller may simply call
// again.
asio::awaitable<std::expected<void, std::string>> BriefingWriter::write_one(const UserFacts& facts,
                                                                            const std::string& user_id,
                                                                            const std::string& day,
                                                                            const BriefingSlot& slot) {
    auto text = co_await facts(user_id);
    if (!text) co_return std::unexpected("facts: " + text.error());
    std::vector<model::ChatTurn> turns{{"system", std::string(system_prompt())},
                                       {"user", briefing_request(slot, day, *text)}};
    // The pieces are not needed as they arrive: the sink only answers true to keep the stream
    // going, and the whole text is read from the result.
    auto answer = co_await services_.model->stream(std::move(turns),
                                                   [](std::string_view) -> asio::awaitable<bool> { co_return true; });
    if (!answer) co_return std::unexpected("model: " + diag::escape_log_text(answer.error().detail));
    auto briefing = read_briefing(answer->content);
    if (!briefing) co_return std::unexpected("refused: " + briefing.error());
    const std::string points = util::dump_json(briefing->points), sources = util::dump_json(briefing->sources);
    const long long now = services_.now_ms();
    // The slot's index by pointer distance: `slot` must refer to an element of kBriefingSlots
    // itself, as the tick's does, since a copy would give a meaningless number.
    const int order = static_cast<int>(&slot - kBriefingSlots);
    const std::string slot_id = slot.id;
    // The briefing is stored and its claim ended in the same write, so that the claim is not left
    // open once the briefing is there.
    auto work = [&](store::Sql& sql) {
        sql.exec(queries::kStoreBriefing, user_id, day, slot_id, order, briefing->title, points, briefing->content,
                 sources, now);
        sql.exec(queries::kEndClaim, user_id, day, slot_id);
    };
    auto stored = co_await services_.db.write(std::move(work));
    if (!stored) co_return std::unexpected("storage: " + stored.error().message);
    co_return std::expected<void, std::string>{};
}

// Meant to be called again and again: a user left over by one tick, because the facts or the claim
// failed, is picked up by a later one while the slot is still due.
asio::awaitable<int> BriefingWriter::tick(std::int64_t now_ms) {
    if (services_.model == nullptr || !is_trading_day(now_ms)) co_return 0;
    const std::int64_t minute = (now_ms - china_day_start_ms(now_ms)) / kMinuteMs;
    const BriefingSlot* due = nullptr;
    // Keeps the last slot that has begun. At 12:05 the minute is 725, so "noon" replaces "am"; at
    // 15:09 it is 909, still short of 910, and "noon" stays. Before 09:00 nothing is due. A slot
    // missed until its successor begins is not made up.
    for (const auto& s : kBriefingSlots)
        if (minute >= s.minute) due = &s;
    if (due == nullptr) co_return 0;
    const std::string day = china_day(now_ms);
    const std::string slot_id = due->id;
    const long long now_s = now_ms / 1000;
    // Claims are weighed against this bound: at 12:30 it is 12:15, fifteen minutes back, so the
    // users of a writer that stopped come free again.
    const long long stale = now_ms - kBriefingClaimLeaseMs;

    // A first sieve only: another writer may take a user between this read and the work below, and
    // the claim settles that.
    auto users = co_await services_.db.read([&](store::Sql& sql) {
        std::set<std::string> done;
        for (auto& [id] : sql.rows<std::string>(queries::kSlotTaken, day, slot_id, day, slot_id, stale))
            done.insert(std::move(id));
        std::vector<std::string> ids;
        for (auto& id : signed_in_users(sql, now_s))
            if (!done.contains(id)) ids.push_back(std::move(id));
        return ids;
    });
    if (!users) {
        diag::event(diag::Level::Warn, "backend::ai", "briefing pass failed",
                    {{"day", day}, {"slot", slot_id}, {"why", users.error().message}});
        co_return 0;
    }
    if (users->empty()) co_return 0;

    auto facts = co_await facts_(*users);
    if (!facts) facts = co_await facts_(*users);  // one more try; otherwise the next tick tries again
    if (!facts) {
        diag::event(diag::Level::Warn, "backend::ai", "briefing facts failed",
                    {{"day", day},
                     {"slot", slot_id},
                     {"users", std::to_string(users->size())},
                     {"why", diag::escape_log_text(facts.error())}});
        co_return 0;
    }
    // The result is not looked at, since the pass does not depend on old claims being removed.
    auto forget = [&](store::Sql& sql) { sql.exec(queries::kForgetClaims, day); };
    co_await services_.db.write(std::move(forget));

    // The users are taken in turn by kBriefingModelCalls workers, which may run on several threads; each claims its
    // user first. (No strand: a strand copy kept by a finished write may outlive the caller's execution context.)
    struct Pass {
        std::atomic<std::size_t> next{0};
        std::atomic<int> written{0};
        std::atomic<int> failed{0};
        std::mutex mu;
        std::string why;  // the first failure; guarded by mu
    } pass;
    // The workers call this one function at the same time, so the facts given to the writer must
    // bear concurrent calls.
    const UserFacts& user_facts = *facts;
    const BriefingSlot& slot = *due;
    auto worker = [&]() -> asio::awaitable<void> {
        // The atomic increment gives each index to one worker. With 3 users and 3 workers, 0 to 2
        // are worked and the next draws, 3 to 5, end the loops.
        for (std::size_t at; (at = pass.next++) < users->size();) {
            const std::string& user = (*users)[at];
            auto claim = [&](store::Sql& sql) {
                return sql.exec(queries::kClaimBriefing, user, day, slot_id, static_cast<long long>(now_ms), stale);
            };
            auto claimed = co_await services_.db.write(std::move(claim));
            // No row changed means that another writer holds the user or is done with it. A failed
            // write is treated alike: without a claim the model is not asked.
            if (!claimed || *claimed == 0) continue;
            auto done = co_await write_one(user_facts, user, day, slot);
            if (!done) done = co_await write_one(user_facts, user, day, slot);  // one more try, then skipped
            if (done) {
                ++pass.written;
                continue;
            }
            // Counted once per user, after both attempts; the first reason is kept as the sample
            // for the log.
            ++pass.failed;
            {
                std::lock_guard lock(pass.mu);
                if (pass.why.empty()) pass.why = done.error();
            }
            // Ending the claim without a briefing is what marks the user as skipped, so that later
            // ticks do not ask the model again for this slot.
            auto skip = [&](store::Sql& sql) { sql.exec(queries::kEndClaim, user, day, slot_id); };
            co_await services_.db.write(std::move(skip));
        }
    };
    auto executor = co_await asio::this_coro::executor;
    using Op = decltype(asio::co_spawn(executor, worker(), asio::deferred));
    std::vector<Op> ops;
    // No more workers than users: 3 users get 3, 100 users get 8.
    const std::size_t workers = std::min<std::size_t>(kBriefingModelCalls, users->size());
    // Deferred operations do not start here; the parallel group below launches them together.
    for (std::size_t i = 0; i < workers; ++i) ops.push_back(asio::co_spawn(executor, worker(), asio::deferred));
    // Waiting for all is required, not just tidy: the workers hold references to `pass`, `users`
    // and other locals of this frame.
    auto [order, errors] = co_await asio::experimental::make_parallel_group(std::move(ops))
                               .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    // An exception from a worker is passed on only now, when no other worker is running any more.
    for (const auto& e : errors)
        if (e) std::rethrow_exception(e);
    // The reason is read without the lock, since the workers have ended. One event stands for the
    // whole pass, however many users were skipped.
    if (pass.failed > 0)
        diag::event(
            diag::Level::Warn, "backend::ai", "briefings skipped",
            {{"day", day}, {"slot", slot_id}, {"count", std::to_string(pass.failed.load())}, {"why", pass.why}});
    co_return pass.written.load();
}

}  // namespace tw::backend::assistant
