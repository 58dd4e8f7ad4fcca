/*
 * Turns a posted batch of alert hits into one stored chat message. post_facts parses each item
 * with read_fact, drops duplicates and hands the rest to one write, which checks that the user
 * owns every rule, sets aside hits already stored, and then adds a message and its fact rows. The
 * message text comes from told_content: a JSON card when notice_can_tell accepts the facts, a
 * plain sentence otherwise. Order matters twice: notice relies on the checks of notice_can_tell,
 * and a fact row needs the id of the message inserted before it.
 */
#include "backend/ai/alert_facts.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "backend/ai/queries.hpp"
#include "backend/ai/ai_errors.hpp"
#include "backend/ai/chat_messages.hpp"
#include "backend/alerts/alert_routes.hpp"
#include "backend/core/route_guard.hpp"
#include "backend/core/route_values.hpp"
#include "backend/http/body.hpp"
#include "util/json_dump.hpp"
#include "util/record_json.hpp"
#include "util/text.hpp"

namespace tw::backend::ai {

namespace {

constexpr std::size_t kMaxItems = 50;
// Counted in bytes, not characters: a Chinese character takes three in UTF-8, so a name can hold
// 21 of them.
constexpr std::size_t kMaxText = 64;
constexpr std::size_t kBodyCap = 256 * 1024;

// One hit as the client claims it. read_fact checks its form only; whether the rule is the user's
// is settled later against the database.
struct Fact {
    long long rule_id = 0;
    std::string code, name, market, condition, created_at, triggered_at;
    double target_price = 0, actual_price = 0;
    std::optional<double> change_percent;
};

std::string item_at(std::size_t i) { return "items[" + std::to_string(i) + "]"; }

bool short_text(const Json& v, bool allow_empty = false) {
    return v.is_string() && (allow_empty || !v.get_ref<const std::string&>().empty()) &&
           v.get_ref<const std::string&>().size() <= kMaxText;
}

// Checks one item field by field and stops at the first fault, with a text that names the place:
// the fourth item gives "items[3].market is not a known market".
std::expected<Fact, std::string> read_fact(const Json& item, std::size_t i) {
    if (!item.is_object()) return std::unexpected(item_at(i) + " must be an object");
    Fact f;
    auto field = [&](const char* name) -> const Json* {
        auto it = item.find(name);
        return it == item.end() ? nullptr : &*it;
    };
    const Json* rule = field("rule_id");
    // The id may come as a number or as text, and both forms go through parse_id. A negative or
    // fractional number is not unsigned, so id stays empty and the item is refused.
    std::optional<long long> id;
    if (rule && rule->is_number_unsigned())
        id = parse_id(std::to_string(rule->get<unsigned long long>()));
    else if (rule && rule->is_string())
        id = parse_id(rule->get<std::string>());
    if (!id) return std::unexpected(item_at(i) + ".rule_id must be a rule id");
    f.rule_id = *id;
    // These five are required and may not be empty. The pairs point into f, so each checked value
    // lands in its own member.
    for (auto [name, out] :
         {std::pair{"code", &f.code}, std::pair{"market", &f.market}, std::pair{"condition", &f.condition},
          std::pair{"created_at", &f.created_at}, std::pair{"triggered_at", &f.triggered_at}}) {
        const Json* v = field(name);
        if (v == nullptr || !short_text(*v)) return std::unexpected(item_at(i) + "." + name + " must be a text");
        *out = v->get<std::string>();
    }
    if (const Json* v = field("name"); v != nullptr && !v->is_null()) {
        if (!short_text(*v, true)) return std::unexpected(item_at(i) + ".name must be a text");
        f.name = v->get<std::string>();
    }
    // A missing, null, empty or blank name gives way to the code, so the card and the sentence
    // have something to show.
    if (util::trim(f.name).empty()) f.name = f.code;
    if (f.condition != "above" && f.condition != "below")
        return std::unexpected(item_at(i) + ".condition must be \"above\" or \"below\"");
    const std::string& m = f.market;
    if (m != "sh" && m != "sz" && m != "bj" && m != "hk" && m != "us")
        return std::unexpected(item_at(i) + ".market is not a known market");
    auto target = finite_number(field("target_price"));
    auto actual = finite_number(field("actual_price"));
    if (!target || *target <= 0) return std::unexpected(item_at(i) + ".target_price must be a price");
    if (!actual || *actual <= 0) return std::unexpected(item_at(i) + ".actual_price must be a price");
    f.target_price = *target;
    f.actual_price = *actual;
    // Absent and null both leave the optional empty; a value that finite_number cannot read is an
    // error instead of being dropped.
    if (const Json* v = field("change_percent"); v != nullptr && !v->is_null()) {
        auto c = finite_number(v);
        if (!c) return std::unexpected(item_at(i) + ".change_percent must be a number");
        f.change_percent = c;
    }
    return f;
}

std::string price_text(double p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", p);
    return buf;
}

// "12月16日 10:05" in China time, from an ISO text; the text itself when it is not one.
std::string hit_time(const std::string& iso) {
    if (iso.size() < 16 || iso[4] != '-' || iso[10] != 'T') return iso;
    const auto start = utc_day_start(iso.substr(0, 10));
    if (!start) return iso;
    const int h = std::atoi(iso.substr(11, 2).c_str()), mi = std::atoi(iso.substr(14, 2).c_str());
    const std::int64_t ms = *start + (h * 60LL + mi) * 60 * 1000;
    // The day comes from the instant, not from the text, because China's date can be a day ahead:
    // 20:00Z on the 16th is 04:00 on the 17th. The clock time is the minutes since China's
    // midnight: 02:05Z gives 605, so 605 / 60 = 10 and 605 % 60 = 5, shown as 10:05.
    const std::string day = china_day(ms);
    const std::int64_t local_min = (ms - china_day_start_ms(ms)) / 60000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d月%d日 %02d:%02d", std::atoi(day.substr(5, 2).c_str()),
                  std::atoi(day.substr(8, 2).c_str()), static_cast<int>(local_min / 60),
                  static_cast<int>(local_min % 60));
    return buf;
}

// One sentence per fact: "价格提醒已触发：贵州茅台（600519）12月16日 10:05 现价 1688.00，已涨到目标价 1680.00。"
std::string sentence(const std::vector<Fact>& facts) {
    std::string out = "价格提醒已触发：";
    for (std::size_t i = 0; i < facts.size(); ++i) {
        const Fact& f = facts[i];
        if (i > 0) out += "；";
        out += f.name + "（" + f.code + "）" + hit_time(f.triggered_at) + " 现价 " + price_text(f.actual_price) +
               "，已" + (f.condition == "above" ? "涨到" : "跌到") + "目标价 " + price_text(f.target_price);
    }
    return out + "。";
}

// The digits of text[pos, pos + n) as a number, or -1.
int number_at(std::string_view text, std::size_t pos, std::size_t n) {
    // The length test must come first, since substr throws when pos lies past the end. Requiring
    // digits keeps signs and spaces away from atoi, so -1 can only mean failure.
    if (pos + n > text.size() || !util::is_digits_of_length(text.substr(pos, n), n)) return -1;
    return std::atoi(std::string(text.substr(pos, n)).c_str());
}

// An ISO 8601 date-time "YYYY-MM-DDTHH:MM[:SS[.f-fff]]" ending in "Z" or an offset "+HH:MM" / "-HH:MM" (a form
// every browser reads as a date), as Unix milliseconds.
std::optional<std::int64_t> iso_ms(std::string_view t) {
    // Sixteen characters reach through the minutes and a zone needs at least one more. This also
    // makes the fixed indexes on this line valid.
    if (t.size() < 17 || t[10] != 'T' || t[13] != ':') return std::nullopt;
    const auto day = utc_day_start(t.substr(0, 10));
    const int hour = number_at(t, 11, 2), minute = number_at(t, 14, 2);
    if (!day || hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    std::size_t pos = 16;
    int second = 0, millis = 0;
    if (pos < t.size() && t[pos] == ':') {
        second = number_at(t, pos + 1, 2);
        if (second < 0 || second > 59) return std::nullopt;
        pos += 3;
        if (pos < t.size() && t[pos] == '.') {
            std::size_t digits = 0;
            while (pos + 1 + digits < t.size() && std::isdigit(static_cast<unsigned char>(t[pos + 1 + digits])))
                ++digits;
            if (digits == 0 || digits > 3) return std::nullopt;
            // Pads the fraction to three digits, so ".5" gives 500 and ".25" gives 250 rather than
            // 5 and 25.
            for (std::size_t i = 0; i < 3; ++i) millis = millis * 10 + (i < digits ? t[pos + 1 + i] - '0' : 0);
            pos += 1 + digits;
        }
    }
    int offset_min = 0;
    const std::string_view zone = t.substr(pos);
    if (zone == "Z") {
        offset_min = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const int oh = number_at(zone, 1, 2), om = number_at(zone, 4, 2);
        if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
        offset_min = (zone[0] == '+' ? 1 : -1) * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    // The offset is subtracted to reach UTC: 10:05+08:00 is 605 - 480 = 125 minutes, or 02:05Z.
    // The sum may go below zero, as 01:00+08:00 does with -420, which correctly lands on the day
    // before.
    return *day + ((hour * 60LL + minute - offset_min) * 60 + second) * 1000 + millis;
}

bool a_share_market(const std::string& m) { return m == "sh" || m == "sz" || m == "bj"; }

// Whether the card's notice can hold the facts: A shares of six-digit codes, times it reads as dates.
bool notice_can_tell(const std::vector<Fact>& facts) {
    // One fact that does not fit sends the whole batch to the sentence, so a message is wholly
    // card or wholly text.
    return std::all_of(facts.begin(), facts.end(), [](const Fact& f) {
        return a_share_market(f.market) && util::is_digits_of_length(f.code, 6) && iso_ms(f.created_at) &&
               iso_ms(f.triggered_at);
    });
}

// The chat's card of triggered alerts, as its JSON text. eventKey is the SHA-256 of the facts' "{ruleId}@{triggeredAt}"
// texts sorted and joined by "|", so the same facts give the same notice; occurredAt is the latest trigger time.
std::string notice(const std::vector<Fact>& facts) {
    // Sorting makes the key independent of the order in which the client lists the hits. The order
    // is that of text, so "10@" comes before "9@", which does not matter as long as it stays the
    // same.
    std::vector<std::string> keys;
    for (const Fact& f : facts) keys.push_back(std::to_string(f.rule_id) + "@" + f.triggered_at);
    std::sort(keys.begin(), keys.end());
    std::string joined;
    for (const std::string& k : keys) joined += (joined.empty() ? "" : "|") + k;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(joined.data()), joined.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);

    // Needs a non-empty list whose trigger times all parse, which post_facts and notice_can_tell
    // ensure; otherwise front and the unwrapped iso_ms values would be undefined behaviour. Times
    // are compared as instants because their texts may carry different offsets. On a tie the
    // earlier item stays.
    const Fact* latest = &facts.front();
    for (const Fact& f : facts)
        if (*iso_ms(f.triggered_at) > *iso_ms(latest->triggered_at)) latest = &f;
    Json items = Json::array();
    for (const Fact& f : facts) {
        items.push_back(Json{{"ruleId", std::to_string(f.rule_id)},
                             {"code", f.code},
                             {"name", f.name},
                             {"market", f.market},
                             {"condition", f.condition},
                             {"targetPrice", f.target_price},
                             {"actualPrice", f.actual_price},
                             {"changePercent", util::field_json(f.change_percent)},
                             {"createdAt", f.created_at},
                             {"triggeredAt", f.triggered_at}});
    }
    const Json out{{"kind", "price_alert_fact"},
                   {"version", 1},
                   {"eventKey", std::string(hex)},
                   {"occurredAt", latest->triggered_at},
                   {"items", std::move(items)}};
    return util::dump_json(out);
}

// The assistant's message for the facts: the notice, or the sentence for facts it cannot hold (Hong Kong and US
// securities, times that are not ISO date-times).
std::string told_content(const std::vector<Fact>& facts) {
    return notice_can_tell(facts) ? notice(facts) : sentence(facts);
}

// What the write hands back. With unverified set, the write stopped before inserting anything and
// message holds only defaults.
struct Outcome2 {
    bool unverified = false;
    ChatMessage message;
};

boost::asio::awaitable<Outcome> post_facts(Services& services, Request& request, const SessionUser& user) {
    auto body = json_body(request, kBadRequest);
    if (!body) co_return std::unexpected(body.error());
    auto items = body->array("items");
    if (!items) co_return std::unexpected(items.error());
    if ((*items)->empty() || (*items)->size() > kMaxItems)
        co_return std::unexpected(bad_request("field `items` must hold 1 to 50 facts"));
    std::vector<Fact> facts;
    std::set<std::pair<long long, std::string>> seen;  // one fact per rule and trigger time
    for (std::size_t i = 0; i < (*items)->size(); ++i) {
        auto f = read_fact((**items)[i], i);
        if (!f) co_return std::unexpected(bad_request(f.error()));
        // Of items with the same rule and trigger time the first is kept, even if the others
        // differ in price or name. Without this a repeated hit would break the table's primary
        // key.
        if (seen.emplace(f->rule_id, f->triggered_at).second) facts.push_back(std::move(*f));
    }
    const std::int64_t now = services.now_ms();
    // Capturing facts and now by reference works because the coroutine awaits the write, so its
    // frame keeps them alive until the work has run.
    auto work = [&, uid = user.user_id](store::Sql& sql) {
        Outcome2 out;
        // A fact names one of the caller's own rules.
        for (const Fact& f : facts) {
            // All rules are checked before the first insert, so a single rule that is not the
            // user's refuses the whole batch with nothing stored.
            if (!alerts::is_users_rule(sql, uid, f.rule_id)) {
                out.unverified = true;
                return out;
            }
        }
        std::optional<long long> existing;
        std::vector<Fact> fresh;
        for (const Fact& f : facts) {
            // Splits the batch: hits already stored give the message that told them, of which the
            // first found is kept, and the others are fresh.
            if (auto message_id = sql.value<long long>(queries::kFactMessage, uid, f.rule_id, f.triggered_at)) {
                if (!existing) existing = *message_id;
            } else {
                fresh.push_back(f);
            }
        }
        // A batch with nothing fresh is answered with its earlier message, without a new row.
        if (fresh.empty() && existing) {
            if (auto m = find_chat_message(sql, uid, *existing)) {
                out.message = *m;
                return out;
            }
        }
        // An empty fresh list at this point means the earlier message was not found, so the whole
        // batch is told again. In a mixed batch only the new hits are told: with two of three
        // stored, the message states one.
        const std::vector<Fact>& told = fresh.empty() ? facts : fresh;
        out.message =
            insert_chat_message(sql, ChatMessage{0, uid, "assistant", "alert_fact", told_content(told), "done", now});
        // Runs after the message insert because each row records the id of the message that told
        // it. Hits already stored keep their old rows.
        for (const Fact& f : fresh) {
            sql.exec(queries::kInsertFact, uid, f.rule_id, f.triggered_at, f.code, f.name, f.market, f.condition,
                     f.target_price, f.actual_price, f.change_percent, f.created_at, out.message.id, now);
        }
        return out;
    };
    auto result = must(co_await services.db.write(std::move(work)));
    if (result.unverified)
        co_return std::unexpected(
            ApiError{409, "AI_ALERT_FACT_UNVERIFIED", "价格提醒不存在，无法核验", Json::object()});
    Json out = Json::object();
    out["message"] = chat_message_json(result.message);
    co_return Reply::json(std::move(out));
}

}  // namespace

std::vector<store::Migration> alert_fact_migrations() {
    // The primary key holds the rule of one row per user, rule and trigger time. It compares
    // triggered_at as text, so the same instant written with another offset counts as another hit.
    return {
        {"ai/2-alert-facts",
         {user_table("ai_alert_facts", R"sql(
                 rule_id BIGINT NOT NULL,
                 triggered_at TEXT NOT NULL,
                 code TEXT NOT NULL,
                 name TEXT NOT NULL,
                 market TEXT NOT NULL,
                 condition TEXT NOT NULL,
                 target_price DOUBLE PRECISION NOT NULL,
                 actual_price DOUBLE PRECISION NOT NULL,
                 change_percent DOUBLE PRECISION,
                 rule_created_at TEXT NOT NULL,
                 message_id BIGINT NOT NULL,
                 created_ms BIGINT NOT NULL,
                 PRIMARY KEY (user_id, rule_id, triggered_at))
             )sql")},
         {}},
    };
}

void register_alert_fact_routes(RouteTable& table, Services& s) {
    add_route(table, s, "POST", "/ai/alert-facts", Guard::BoundSession, post_facts, {.max_body = kBodyCap});
}

}  // namespace tw::backend::ai
