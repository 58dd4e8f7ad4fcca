/*
 * Generates predictable price bars and minute rows, formats them in the reply layouts of three
 * quote services, and serves them from one local server per service. Bars come from fake_bars,
 * pass through a row formatter and then an envelope function, and the constructor's routes join
 * these steps using the request's query. Since the bars depend only on count, step and base price,
 * a test can compute the expected values by calling the same functions. Later calls can register
 * fixed replies on the same paths.
 */
#include "fakes/kline_fakes.hpp"

#include <algorithm>
#include <cstdio>

#include "fakes/url_query.hpp"
#include "market/date_helpers.hpp"
#include "util/json_dump.hpp"

namespace tw::test {

namespace {

std::string fixed2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

std::string fixed3(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

// Reads year, month and day at fixed positions of YYYY-MM-DD without checking the separators.
// std::stoi throws when a part does not begin with a number.
long long days_of(std::string_view date) {
    auto num = [&](std::size_t pos, std::size_t len) { return std::stoi(std::string(date.substr(pos, len))); };
    return market::days_from_civil(num(0, 4), num(5, 2), num(8, 2));
}

// Maps the period words of the three services to days between bars. A month is a flat 30 days, so
// monthly bars drift against the calendar: 2015-01-05 is followed by 2015-02-04 and 2015-03-06.
// Unlisted words, minute periods included, give daily steps.
int step_for(std::string_view word) {
    if (word == "102" || word == "week" || word == "1wk") return 7;
    if (word == "103" || word == "month" || word == "1mo") return 30;
    return 1;
}

bool foreign_id(std::string_view id) { return id.starts_with("hk") || id.starts_with("us"); }

}  // namespace

// Turns days since 1970-01-01 into a date. Years are counted from March, which puts the leap day
// last, in 400-year eras of 146097 days. For z = 0 the shifted value is 719468: era 4, day 135080
// of it, year 369, day 306, which comes out as 1 January 1970.
std::string civil_date(long long z) {
    z += 719468;
    // Integer division truncates toward zero, so negative values are shifted first to round down
    // to the right era.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year and so belong to the next calendar year.
    if (m <= 2) ++y;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", y, m, d);
    return buf;
}

// Uses 13:30 UTC all year, with no daylight-saving shift. The New York date is the same as the
// given date in either season.
long long us_open_seconds(std::string_view date) { return days_of(date) * 86400 + 13 * 3600 + 30 * 60; }

// Bars run from oldest to newest, weekends included when the step is one day. With base 10, bar 0
// opens at 10.00, closes at 10.05, and has high 10.15, low 9.90, volume 1000 and amount 1000000.
std::vector<FakeBar> fake_bars(std::size_t n, int step_days, double base) {
    std::vector<FakeBar> out;
    out.reserve(n);
    const long long start = days_of("2015-01-05");
    for (std::size_t i = 0; i < n; ++i) {
        // The open climbs by 0.01 and starts over after 200 bars, so prices stay near the base
        // however large n is. Volume does not repeat, which lets it identify a bar.
        const double open = base + static_cast<double>(i % 200) * 0.01;
        const double close = i % 2 == 0 ? open + 0.05 : open - 0.03;
        out.push_back(FakeBar{
            .date = civil_date(start + static_cast<long long>(i) * step_days),
            .open = open,
            .close = close,
            .high = std::max(open, close) + 0.10,
            .low = std::min(open, close) - 0.10,
            .volume = 1000.0 + static_cast<double>(i),
            .amount = (1000.0 + static_cast<double>(i)) * open * 100,
        });
    }
    return out;
}

std::vector<std::string> session_clock_times() {
    std::vector<std::string> out;
    auto add = [&](int from, int to) {
        for (int m = from; m <= to; ++m) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%02d%02d", m / 60, m % 60);
            out.emplace_back(buf);
        }
    };
    // Both ends are included: 121 minutes in the morning and 120 in the afternoon, 241 in total.
    // The afternoon begins at 13:01, so 1300 does not occur.
    add(9 * 60 + 30, 11 * 60 + 30);
    add(13 * 60 + 1, 15 * 60);
    return out;
}

// The close comes before the high and low, unlike the usual order. Bar 0 with base 10 gives
// 2015-01-05,10.00,10.05,10.15,9.90,1000,1000000.00,1.50, where the last column is constant.
std::string eastmoney_row(const FakeBar& b) {
    return b.date + "," + fixed2(b.open) + "," + fixed2(b.close) + "," + fixed2(b.high) + "," + fixed2(b.low) + "," +
           std::to_string(static_cast<long long>(b.volume)) + "," + fixed2(b.amount) + ",1.50";
}

std::vector<std::string> eastmoney_rows(const std::vector<FakeBar>& bars) {
    std::vector<std::string> out;
    out.reserve(bars.size());
    for (const auto& b : bars) out.push_back(eastmoney_row(b));
    return out;
}

// Volume and amount are those of the single minute, unlike tencent_minute_rows, where they
// accumulate. HHMM is rebuilt as HH:MM after the session date.
std::vector<std::string> eastmoney_trend_rows(double base) {
    std::vector<std::string> out;
    int i = 0;
    for (const auto& hm : session_clock_times()) {
        const double p = base + (i % 20) * 0.01;
        out.push_back(std::string(SESSION_DATE) + " " + hm.substr(0, 2) + ":" + hm.substr(2) + "," + fixed2(p) + "," +
                      fixed2(p) + "," + fixed2(p + 0.01) + "," + fixed2(p - 0.01) + "," + std::to_string(100 + i) +
                      "," + fixed2((100 + i) * p * 100) + "," + fixed3(p));
        ++i;
    }
    return out;
}

// Splits secid at the first dot: 1.600000 gives market 1 and code 600000. Without a dot the whole
// text becomes the code and market is an empty string. Taking rows as Json lets a test pass
// malformed ones.
std::string eastmoney_reply(std::string_view secid, std::string_view key, const Json& rows) {
    const auto dot = secid.find('.');
    Json data = Json::object();
    data["code"] = std::string(dot == std::string_view::npos ? secid : secid.substr(dot + 1));
    const std::string market_id(dot == std::string_view::npos ? "" : secid.substr(0, dot));
    // all_of is true for an empty range, so the emptiness check is what keeps std::stoi from
    // throwing. Digits give a numeric market, other text stays a string.
    if (!market_id.empty() &&
        std::all_of(market_id.begin(), market_id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        data["market"] = std::stoi(market_id);
    else
        data["market"] = market_id;
    data["name"] = "测试证券";
    data["decimal"] = 2;
    data[std::string(key)] = rows;
    Json reply = {{"rc", 0}, {"rt", 17}, {"svr", 181669437}, {"lt", 1}, {"full", 0}, {"data", data}};
    return util::dump_json(reply);
}

std::string eastmoney_reply(std::string_view secid, std::string_view key, const std::vector<std::string>& rows) {
    return eastmoney_reply(secid, key, Json(rows));
}

std::vector<std::string> tencent_minute_rows(double base) {
    std::vector<std::string> out;
    double cum_volume = 0;
    double cum_amount = 0;
    int i = 0;
    for (const auto& hm : session_clock_times()) {
        const double p = base + (i % 20) * 0.01;
        // Running totals since the open: the first three rows show volumes 100, 201 and 303, so a
        // reader has to subtract neighbours to get one minute's volume.
        cum_volume += 100 + i;
        cum_amount += (100 + i) * p * 100;
        out.push_back(hm + " " + fixed2(p) + " " + std::to_string(static_cast<long long>(cum_volume)) + " " +
                      fixed2(cum_amount));
        ++i;
    }
    return out;
}

std::string tencent_minute_reply(std::string_view id, std::string_view date, const Json& rows) {
    Json node = {{"data", {{"data", rows}, {"date", std::string(date)}}}, {"qt", Json::object()}};
    Json reply = {{"code", 0}, {"msg", ""}, {"data", {{std::string(id), node}}}};
    return util::dump_json(reply);
}

Json tencent_rows(const std::vector<FakeBar>& bars, bool with_amount) {
    Json rows = Json::array();
    for (const auto& b : bars) {
        // Cells are strings, numbers included, in the order date, open, close, high, low, volume.
        Json row = {b.date, fixed3(b.open), fixed3(b.close), fixed3(b.high), fixed3(b.low), fixed3(b.volume)};
        // The object and 0.13 fill positions 6 and 7, so that the amount lands at index 8.
        if (with_amount) {
            row.push_back(Json::object());
            row.push_back("0.13");
            row.push_back(fixed3(b.amount));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string tencent_kline_reply(std::string_view id, std::string_view key, const Json& rows) {
    Json node = {{std::string(key), rows}, {"qt", Json::object()}, {"version", "12"}};
    Json reply = {{"code", 0}, {"msg", ""}, {"data", {{std::string(id), node}}}};
    return util::dump_json(reply);
}

// Takes timestamps and quote separately, so a test can send arrays of unequal length or with
// nulls. Json::array keeps quote and result as one-element lists.
std::string yahoo_chart_reply(std::string_view symbol, const Json& timestamps, const Json& quote) {
    Json meta = {{"currency", "USD"},
                 {"symbol", std::string(symbol)},
                 {"exchangeName", "NMS"},
                 {"instrumentType", "EQUITY"},
                 {"timezone", "EST"}};
    Json result = {{"meta", meta}, {"timestamp", timestamps}, {"indicators", {{"quote", Json::array({quote})}}}};
    Json reply = {{"chart", {{"result", Json::array({result})}, {"error", nullptr}}}};
    return util::dump_json(reply);
}

// Turns the bars into parallel arrays in which index i means the same bar throughout, so each loop
// pass must append to all six. Prices go out as unrounded numbers, not as two-decimal text.
std::string yahoo_chart_reply(std::string_view symbol, const std::vector<FakeBar>& bars) {
    Json ts = Json::array(), open = Json::array(), high = Json::array(), low = Json::array(), close = Json::array(),
         volume = Json::array();
    for (const auto& b : bars) {
        ts.push_back(us_open_seconds(b.date));
        open.push_back(b.open);
        high.push_back(b.high);
        low.push_back(b.low);
        close.push_back(b.close);
        volume.push_back(static_cast<long long>(b.volume));
    }
    Json quote = {{"open", open}, {"high", high}, {"low", low}, {"close", close}, {"volume", volume}};
    return yahoo_chart_reply(symbol, ts, quote);
}

// The services use base prices 10, 20 and 30. Bars stay within about 2.2 of their base, so a price
// shows which service it came from.
KlineFakes::KlineFakes() {
    eastmoney.route(std::string(EASTMONEY_KLINE_PATH), [](const FakeRequest& r) {
        const auto secid = query_value(r.query, "secid");
        const auto bars = fake_bars(EASTMONEY_BARS, step_for(query_value(r.query, "klt")), 10.0);
        return Reply::json(eastmoney_reply(secid, "klines", eastmoney_rows(bars)));
    });
    eastmoney.route(std::string(EASTMONEY_TRENDS_PATH), [](const FakeRequest& r) {
        return Reply::json(eastmoney_reply(query_value(r.query, "secid"), "trends", eastmoney_trend_rows()));
    });
    tencent.route(std::string(TENCENT_FQKLINE_PATH), [](const FakeRequest& r) {
        const auto param = query_value(r.query, "param");
        // For sh600000,day,... this gives the id sh600000 and the word day, and the rows go under
        // qfqday; an hk or us id uses plain day and gets the amount column. Without a comma,
        // unsigned wraparound makes both id and word the whole text.
        const auto c1 = param.find(',');
        const auto c2 = param.find(',', c1 + 1);
        const std::string id = param.substr(0, c1);
        const std::string word = param.substr(c1 + 1, c2 - c1 - 1);
        const std::string key = foreign_id(id) ? word : "qfq" + word;
        const auto bars = fake_bars(TENCENT_BARS, step_for(word), 20.0);
        return Reply::json(tencent_kline_reply(id, key, tencent_rows(bars, foreign_id(id))));
    });
    tencent.route(std::string(TENCENT_MINUTE_PATH), [](const FakeRequest& r) {
        return Reply::json(tencent_minute_reply(query_value(r.query, "code"), "20240115", Json(tencent_minute_rows())));
    });
    for (std::string_view symbol : {"AAPL", "BRK.B"}) {
        // The handler outlives the loop, so it captures its own copy of the symbol. Other symbols
        // have no route until yahoo_symbol adds one.
        const std::string s(symbol);
        yahoo.route(std::string(YAHOO_CHART_PATH) + s, [s](const FakeRequest& r) {
            const auto bars = fake_bars(YAHOO_BARS, step_for(query_value(r.query, "interval")), 30.0);
            return Reply::json(yahoo_chart_reply(s, bars));
        });
    }
}

// Starts from the defaults, so endpoints other than these three keep their default values.
net::Endpoints KlineFakes::endpoints() const {
    auto e = net::Endpoints::defaults();
    e.eastmoney_push_his = eastmoney.base_url();
    e.tencent_kline = tencent.base_url();
    e.yahoo_query = yahoo.base_url();
    return e;
}

// Gives space-separated NAME=value pairs to put before a shell command. The values are not quoted.
std::string KlineFakes::env() const {
    return "TIDEWELL_ENDPOINT_EASTMONEY_PUSH_HIS=" + eastmoney.base_url() +
           " TIDEWELL_ENDPOINT_TENCENT_KLINE=" + tencent.base_url() +
           " TIDEWELL_ENDPOINT_YAHOO_QUERY=" + yahoo.base_url();
}

// The first call copies the reply and the second moves it; the other way round, the first route
// would be given a moved-from reply.
void KlineFakes::eastmoney_all(Reply reply) {
    eastmoney.route(std::string(EASTMONEY_KLINE_PATH), reply);
    eastmoney.route(std::string(EASTMONEY_TRENDS_PATH), std::move(reply));
}

void KlineFakes::tencent_all(Reply reply) {
    tencent.route(std::string(TENCENT_FQKLINE_PATH), reply);
    tencent.route(std::string(TENCENT_MINUTE_PATH), std::move(reply));
}

// The symbol is appended as it stands, without URL encoding, so it must match the path under which
// the server looks up its routes.
void KlineFakes::yahoo_symbol(std::string_view symbol, Reply reply) {
    yahoo.route(std::string(YAHOO_CHART_PATH) + std::string(symbol), std::move(reply));
}

// Reads the three counters one after another, so the sum is exact only once requests have stopped.
std::size_t KlineFakes::total_requests() const {
    return eastmoney.request_count() + tencent.request_count() + yahoo.request_count();
}

}  // namespace tw::test
