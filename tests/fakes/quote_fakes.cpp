/*
 * Turns a table of made-up securities into the replies of four quote interfaces and serves them
 * all from one loopback server. The path prefix of a request tells its source; answer() then
 * copies that source's behaviour and table under the mutex, matches the requested ids against
 * those each security derives from its own fields, and joins the builders' rows or statements into
 * a body. Both are looked up anew for each request, so a test may change them between two calls.
 * The text builders work in UTF-8, and text_reply() encodes only the finished body. The asset keys
 * come from the same fields as the replies, which keeps the two in agreement.
 */
#include "fakes/quote_fakes.hpp"
#include "fakes/url_query.hpp"

#include <iconv.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace tw::test {

namespace {

// Rounds to the decimals given, so a price of 3.512 becomes "3.51" by default and keeps its last
// digit only where a caller asks for 3.
std::string fixed(double v, int decimals = 2) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// These three markets are alike in currency and units: volumes go out in lots of 100 shares to
// Eastmoney and Tencent, and Sina answers with data for no other market.
bool a_share(const FakeSecurity& s) { return s.market == "sh" || s.market == "sz" || s.market == "bj"; }

// Keeps empty pieces: "a,,b" gives three and an empty string gives one, so a text source asked for
// no id still answers with one no-match line.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto end = s.find(sep, start);
        out.emplace_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// Keeps the digits alone: "2024-01-05" and "15:00:03" become "20240105150003".
std::string compact_date(const FakeSecurity& s) {
    std::string d;
    for (char c : s.date + s.time)
        if (c >= '0' && c <= '9') d += c;
    return d;
}

// The charset decides both the bytes and the label. Two of the cases send GBK without saying so,
// which leaves the client to its own assumption.
Reply text_reply(std::string utf8, TextCharset charset, int status) {
    switch (charset) {
        case TextCharset::GbkLabelled:
            return Reply::text(to_gbk(utf8), "text/html; charset=GBK", status);
        case TextCharset::GbkUnlabelled:
            return Reply::text(to_gbk(utf8), "text/html", status);
        case TextCharset::GbkNoHeader:
            return Reply::bytes(to_gbk(utf8), status);
        case TextCharset::Utf8Labelled:
            return Reply::text(std::move(utf8), "text/html; charset=utf-8", status);
    }
    return Reply::bytes(std::move(utf8), status);
}

// The routes, endpoints(), requests() and answer() all build on these prefixes. They must differ
// from one another, as the prefix alone tells the sources apart on the shared server.
constexpr const char* kEastmoneyPrefix = "/em";
constexpr const char* kTencentPrefix = "/qt";
constexpr const char* kSinaPrefix = "/sina";
constexpr const char* kYahooPrefix = "/yahoo";

const char* prefix_of(FakeSource source) {
    switch (source) {
        case FakeSource::Eastmoney:
            return kEastmoneyPrefix;
        case FakeSource::Tencent:
            return kTencentPrefix;
        case FakeSource::Sina:
            return kSinaPrefix;
        case FakeSource::Yahoo:
            return kYahooPrefix;
    }
    return "";
}

}  // namespace

std::string to_gbk(std::string_view utf8) {
    // With //TRANSLIT iconv may put a similar character in place of one GBK lacks; the loop below
    // deals with those it refuses.
    iconv_t cd = iconv_open("GBK//TRANSLIT", "UTF-8");
    // Where iconv offers no such conversion the text comes back as the UTF-8 it was.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
    std::string in(utf8);
    // A GBK character takes at most two bytes and a UTF-8 one at least one, so twice the input has
    // room for the converted text.
    std::string out(in.size() * 2 + 16, '\0');
    char* ip = in.data();
    std::size_t il = in.size();
    char* op = out.data();
    std::size_t ol = out.size();
    while (il > 0) {
        // iconv moves both pointers and lowers both counts as it goes, even when it fails. After
        // an error ip therefore stands at the refused character, and the next round resumes behind
        // it.
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) {
            // Skip a character GBK lacks.
            if (ol == 0) break;
            *op++ = '?';
            // The "?" was written by hand, so the count must follow: the final resize takes the
            // unused bytes in ol off the buffer's size.
            --ol;
            // Steps over the lead byte, then over the continuation bytes (10xxxxxx), so a refused
            // three-byte character leaves one "?" and not three.
            ++ip;
            --il;
            while (il > 0 && (static_cast<unsigned char>(*ip) & 0xC0) == 0x80) ++ip, --il;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

// Gives "1.600519", "0.000001", "116.00700" or "105.AAPL". Shenzhen and Beijing share market 0,
// and a market not named here is treated as US. eastmoney_row() reads the number before the dot
// back as f13.
std::string FakeSecurity::eastmoney_secid() const {
    if (market == "sh") return "1." + code;
    if (market == "sz" || market == "bj") return "0." + code;
    if (market == "hk") return "116." + code;
    return us_eastmoney + "." + code;
}

// Gives "sh600519" or "r_usAAPL". The US form has no exchange suffix, although field 2 of the
// reply does carry it ("AAPL.OQ").
std::string FakeSecurity::tencent_request_id() const { return market == "us" ? "r_us" + code : market + code; }

// Gives "sh600519", "rt_hk00700" or "gb_aapl"; only the letters A to Z of a US symbol change,
// digits and dots stay.
std::string FakeSecurity::sina_id() const {
    if (market == "hk") return "rt_hk" + code;
    if (market == "us") {
        std::string lower;
        for (char c : code) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return "gb_" + lower;
    }
    return market + code;
}

market::AssetKey asset_key(const FakeSecurity& s, bool with_optional_ids) {
    market::AssetKey a;
    a.market = s.market;
    a.symbol = s.code;
    // The fund test is made on A-share codes only; a Hong Kong or US security is a stock here
    // whatever its code.
    a.instrument_type = a_share(s) && market::is_etf_code(s.code) ? "etf" : "stock";
    a.currency = a_share(s) ? "CNY" : s.market == "hk" ? "HKD" : "USD";
    a.provider_ids.eastmoney = s.eastmoney_secid();
    if (with_optional_ids) {
        // For AAPL the pair is "AAPL.OQ" and "usAAPL.OQ", for 600519 it is "sh600519" twice.
        // Neither US form equals tencent_request_id(), which is "r_usAAPL".
        const std::string tencent = s.market == "us" ? s.code + s.us_suffix : s.market + s.code;
        a.provider_ids.tencent = market::TencentProviderIds{tencent, s.market == "us" ? "us" + tencent : tencent};
        a.provider_ids.sina = s.sina_id();
    }
    return a;
}

market::ResolvedAsset target_of(const FakeSecurity& s, bool with_optional_ids) {
    auto r = market::validate_asset_key(asset_key(s, with_optional_ids));
    // A security that breaks the identity rules stops the test here with the validator's reason,
    // before the result is dereferenced.
    if (!r) throw std::runtime_error("fake security does not validate: " + r.error());
    return *r;
}

FakeSecurity moutai() {
    FakeSecurity s;
    s.market = "sh", s.code = "600519", s.name = "贵州茅台";
    s.price = 1688.00, s.prev_close = 1670.00, s.open = 1675.00, s.high = 1690.00, s.low = 1660.00;
    s.volume = 1234500, s.amount = 2083000000, s.turnover = 0.98;
    return s;
}

// The falling case: 9.87 after 10.00 gives a change of -0.13 and -1.30 percent.
FakeSecurity ping_an() {
    FakeSecurity s;
    s.market = "sz", s.code = "000001", s.name = "平安银行";
    s.price = 9.87, s.prev_close = 10.00, s.open = 10.01, s.high = 10.05, s.low = 9.80;
    s.volume = 98765400, s.amount = 975000000, s.turnover = 0.51;
    return s;
}

// Priced in thousandths, so the sources differ in precision: Eastmoney and Sina send 3.512,
// Tencent 3.51.
FakeSecurity csi300_etf() {
    FakeSecurity s;
    s.market = "sh", s.code = "510300", s.name = "沪深300ETF";
    s.price = 3.512, s.prev_close = 3.500, s.open = 3.501, s.high = 3.520, s.low = 3.490;
    s.volume = 500000000, s.amount = 1755000000, s.turnover = 1.5;
    return s;
}

FakeSecurity nuosi_bj() {
    FakeSecurity s;
    s.market = "bj", s.code = "430047", s.name = "诺思兰德";
    s.price = 12.34, s.prev_close = 12.00, s.open = 12.10, s.high = 12.50, s.low = 11.90;
    s.volume = 1200000, s.amount = 14800000, s.turnover = 2.3;
    return s;
}

FakeSecurity tencent_hk() {
    FakeSecurity s;
    s.market = "hk", s.code = "00700", s.name = "腾讯控股";
    s.price = 288.40, s.prev_close = 290.00, s.open = 289.00, s.high = 292.00, s.low = 286.20;
    s.volume = 15000000, s.amount = 4330000000, s.turnover = 0.16;
    // Date, time and epoch reach different replies and must name one instant: 16:08:00 in Beijing
    // is 08:08:00 UTC, epoch 1704442080.
    s.time = "16:08:00", s.epoch = 1704442080;
    return s;
}

FakeSecurity apple_us() {
    FakeSecurity s;
    s.market = "us", s.code = "AAPL", s.name = "Apple Inc.";
    s.price = 181.18, s.prev_close = 181.91, s.open = 181.99, s.high = 182.76, s.low = 180.17;
    s.volume = 62303300, s.amount = 0, s.turnover = 0.4;
    // Beijing time is already on the next day: 05:00:01 on the 6th is 21:00:01 UTC on the 5th,
    // just after the New York close at 16:00.
    s.date = "2024-01-06", s.time = "05:00:01", s.epoch = 1704488401;
    return s;
}

std::string eastmoney_row(const FakeSecurity& s) {
    // A-share volume goes out in lots: 1234500 shares become 12345 in f5. Other markets keep
    // shares.
    const double volume = a_share(s) ? s.volume / 100 : s.volume;
    const auto dot = s.eastmoney_secid().find('.');
    // For 1688 after 1670 the change is 18.000 in f4 and 1.08 percent in f3. A prev_close of 0
    // would print inf or nan, which is not JSON.
    const double change = s.price - s.prev_close;
    return "{\"f2\":" + fixed(s.price, 3) + ",\"f3\":" + fixed(change / s.prev_close * 100) +
           ",\"f4\":" + fixed(change, 3) + ",\"f5\":" + fixed(volume, 0) + ",\"f6\":" + fixed(s.amount, 1) +
           ",\"f8\":" + fixed(s.turnover) + ",\"f12\":\"" + s.code +
           "\",\"f13\":" + s.eastmoney_secid().substr(0, dot) + ",\"f14\":\"" + s.name +
           "\",\"f15\":" + fixed(s.high, 3) + ",\"f16\":" + fixed(s.low, 3) + ",\"f17\":" + fixed(s.open, 3) +
           ",\"f18\":" + fixed(s.prev_close, 3) + ",\"f124\":" + std::to_string(s.epoch) + "}";
}

// Takes rows that are finished JSON objects. An empty list gives an empty diff array, while
// answer() sends null data when no id matched.
std::string eastmoney_reply(const std::vector<std::string>& rows) {
    std::string diff;
    for (const auto& r : rows) diff += (diff.empty() ? "" : ",") + r;
    return R"({"rc":0,"rt":11,"svr":181669437,"lt":1,"full":1,"dlmkts":"","data":{"total":)" +
           std::to_string(rows.size()) + R"(,"diff":[)" + diff + "]}}";
}

std::vector<std::string> tencent_fields(const FakeSecurity& s) {
    std::vector<std::string> f(50, "");
    const bool lots = a_share(s);
    const double volume = lots ? s.volume / 100 : s.volume;
    const double change = s.price - s.prev_close;
    // Shenzhen and Beijing share "51", so the first field does not tell them apart.
    f[0] = s.market == "sh" ? "1" : s.market == "hk" ? "100" : s.market == "us" ? "200" : "51";
    f[1] = s.name;
    f[2] = s.market == "us" ? s.code + s.us_suffix : s.code;
    f[3] = fixed(s.price);
    f[4] = fixed(s.prev_close);
    f[5] = fixed(s.open);
    f[6] = fixed(volume, 0);
    f[7] = fixed(volume / 2, 0);
    f[8] = fixed(volume - volume / 2, 0);
    // Fills ten pairs, the price in the odd fields and a size of 100 in the even ones.
    for (int i = 9; i < 29; ++i) f[i] = (i % 2) ? fixed(s.price) : "100";
    f[29] = "";
    // The time has a form for each market: "2024/01/05 16:08:00" for Hong Kong, "2024-01-06
    // 05:00:01" for the US, "20240105150003" for A shares. The Hong Kong form cuts the date by
    // position, so it must be YYYY-MM-DD.
    if (s.market == "hk")
        f[30] = s.date.substr(0, 4) + "/" + s.date.substr(5, 2) + "/" + s.date.substr(8, 2) + " " + s.time;
    else if (s.market == "us")
        f[30] = s.date + " " + s.time;
    else
        f[30] = compact_date(s);
    f[31] = fixed(change);
    f[32] = fixed(change / s.prev_close * 100);
    f[33] = fixed(s.high);
    f[34] = fixed(s.low);
    f[35] = fixed(s.price) + "/" + fixed(volume, 0) + "/" + fixed(s.amount, 0);
    f[36] = fixed(volume, 0);
    // A-share amounts are in ten thousands here, 2083000000 becoming "208300.0000", while field 35
    // carries the same amount in single units.
    f[37] = lots ? fixed(s.amount / 10000, 4) : fixed(s.amount, 0);
    f[38] = fixed(s.turnover);
    f[39] = "30.12";
    for (std::size_t i = 40; i < f.size(); ++i) f[i] = "0.00";
    if (s.market == "hk") {
        // A Hong Kong statement is longer and carries the turnover rate in field 59, its field 38 being 0.
        f.resize(78, "0.00");
        f[38] = "0.00";
        // Index 59 exists only after the resize, as the list starts with 50 fields.
        f[59] = fixed(s.turnover);
    }
    return f;
}

// Makes one line such as v_sh600519="1~...~0.00"; with the id as it was asked for, by which a
// client can pair lines with its request.
std::string tencent_statement(std::string_view id, const std::vector<std::string>& fields) {
    std::string v;
    for (std::size_t i = 0; i < fields.size(); ++i) v += (i ? "~" : "") + fields[i];
    return "v_" + std::string(id) + "=\"" + v + "\";\n";
}

// Unlike the other A-share formats this one gives volume in shares and amount in single units, and
// prices with three decimals.
std::vector<std::string> sina_fields(const FakeSecurity& s) {
    std::vector<std::string> f(33, "");
    f[0] = s.name;
    f[1] = fixed(s.open, 3);
    f[2] = fixed(s.prev_close, 3);
    f[3] = fixed(s.price, 3);
    f[4] = fixed(s.high, 3);
    f[5] = fixed(s.low, 3);
    f[6] = fixed(s.price - 0.01, 3);
    f[7] = fixed(s.price, 3);
    f[8] = fixed(s.volume, 0);
    f[9] = fixed(s.amount, 3);
    for (int i = 10; i < 30; ++i) f[i] = (i % 2) ? fixed(s.price, 3) : "100";
    f[30] = s.date;
    f[31] = s.time;
    f[32] = "00";
    return f;
}

// Fields are joined by bare commas, so a name with a comma would shift all the fields behind it.
std::string sina_statement(std::string_view id, const std::vector<std::string>& fields) {
    std::string v;
    for (std::size_t i = 0; i < fields.size(); ++i) v += (i ? "," : "") + fields[i];
    return "var hq_str_" + std::string(id) + "=\"" + v + "\";\n";
}

std::string yahoo_chart_reply(const FakeSecurity& s) {
    // Bars of five sessions, the last one the quote's; the close before the window is older still. As in real
    // replies the meta has no regularMarketOpen: the day's open is the last bar's.
    const long long day = 86400;
    std::string ts, open, high, low, close, volume;
    // For AAPL these are 178.91, 179.91, 180.91, 181.91 and 181.18. The previous close is thus the
    // fourth bar's, while chartPreviousClose is 177.91, so the two cannot be mistaken for each
    // other unnoticed.
    const double closes[5] = {s.prev_close - 3, s.prev_close - 2, s.prev_close - 1, s.prev_close, s.price};
    for (int i = 0; i < 5; ++i) {
        const char* sep = i ? "," : "";
        const bool last = i == 4;
        ts += sep + std::to_string(s.epoch - (4 - i) * day);
        // Earlier bars are made up around their close: 181.91 gets open 181.41, high 182.91 and
        // low 180.91. The oldest low is prev_close less 4, so a security needs a larger prev_close
        // to keep its prices positive.
        open += sep + fixed(last ? s.open : closes[i] - 0.5);
        high += sep + fixed(last ? s.high : closes[i] + 1);
        low += sep + fixed(last ? s.low : closes[i] - 1);
        close += sep + fixed(closes[i]);
        volume += sep + fixed(s.volume, 0);
    }
    return R"({"chart":{"result":[{"meta":{"currency":"USD","symbol":")" + s.code +
           R"(","exchangeName":"NMS","instrumentType":"EQUITY","regularMarketPrice":)" + fixed(s.price) +
           R"(,"regularMarketTime":)" + std::to_string(s.epoch) + R"(,"regularMarketDayHigh":)" + fixed(s.high) +
           R"(,"regularMarketDayLow":)" + fixed(s.low) + R"(,"regularMarketVolume":)" + fixed(s.volume, 0) +
           R"(,"longName":")" + s.name + R"(","shortName":")" + s.name + R"(","chartPreviousClose":)" +
           fixed(s.prev_close - 4) + R"(,"priceHint":2,"dataGranularity":"1d","range":"5d"},"timestamp":[)" + ts +
           R"(],"indicators":{"quote":[{"open":[)" + open + "],\"high\":[" + high + "],\"low\":[" + low +
           "],\"close\":[" + close + "],\"volume\":[" + volume + R"(]}],"adjclose":[{"adjclose":[)" + close +
           "]}]}}],\"error\":null}}";
}

// The handlers hold this object's address, so it must stay where it is. server_ is the last member
// and is destroyed first, before the mutex and tables that answer() reads. Tencent and Sina carry
// their ids in the path itself ("/qt/q=sh600519") and so need prefix routes.
QuoteFakes::QuoteFakes() {
    server_.route(std::string(kEastmoneyPrefix) + "/api/qt/ulist.np/get",
                  [this](const FakeRequest& r) { return answer(FakeSource::Eastmoney, r); });
    server_.route_prefix(std::string(kTencentPrefix) + "/q=",
                         [this](const FakeRequest& r) { return answer(FakeSource::Tencent, r); });
    server_.route_prefix(std::string(kSinaPrefix) + "/list=",
                         [this](const FakeRequest& r) { return answer(FakeSource::Sina, r); });
    server_.route_prefix(std::string(kYahooPrefix) + "/v8/finance/chart/",
                         [this](const FakeRequest& r) { return answer(FakeSource::Yahoo, r); });
}

void QuoteFakes::add(FakeSecurity security) {
    std::lock_guard lk(mu_);
    shared_.push_back(std::move(security));
}

// The first security added for a source replaces the shared table for it; the two lists are not
// merged.
void QuoteFakes::add(FakeSource source, FakeSecurity security) {
    std::lock_guard lk(mu_);
    own_[source].push_back(std::move(security));
}

// Replaces the whole behaviour, so anything left unset goes back to its default.
void QuoteFakes::set(FakeSource source, SourceBehaviour behaviour) {
    std::lock_guard lk(mu_);
    behaviour_[source] = std::move(behaviour);
}

// The caller must hold mu_. Locking here as well would deadlock, as answer() calls this with the
// mutex taken.
std::vector<FakeSecurity> QuoteFakes::table(FakeSource source) const {
    if (auto it = own_.find(source); it != own_.end()) return it->second;
    return shared_;
}

net::Endpoints QuoteFakes::endpoints() const {
    net::Endpoints e = net::Endpoints::defaults();
    e.eastmoney_push = server_.base_url() + kEastmoneyPrefix;
    e.tencent_quote = server_.base_url() + kTencentPrefix;
    e.sina_quote = server_.base_url() + kSinaPrefix;
    e.yahoo_query = server_.base_url() + kYahooPrefix;
    return e;
}

std::string QuoteFakes::env() const {
    const auto e = endpoints();
    return "TIDEWELL_ENDPOINT_EASTMONEY_PUSH=" + e.eastmoney_push +
           " TIDEWELL_ENDPOINT_TENCENT_QUOTE=" + e.tencent_quote + " TIDEWELL_ENDPOINT_SINA_QUOTE=" + e.sina_quote +
           " TIDEWELL_ENDPOINT_YAHOO_QUERY=" + e.yahoo_query;
}

std::vector<FakeRequest> QuoteFakes::requests(FakeSource source) const {
    std::vector<FakeRequest> out;
    // The slash makes the prefix match as a whole path segment.
    for (auto& r : server_.requests())
        if (r.path.starts_with(std::string(prefix_of(source)) + "/")) out.push_back(r);
    return out;
}

// The behaviour is applied in a fixed order: a hang comes first, then a fixed body, then an error
// status, and only then the table.
Reply QuoteFakes::answer(FakeSource source, const FakeRequest& req) {
    SourceBehaviour b;
    std::vector<FakeSecurity> known;
    {
        // The lock covers just the copying; the reply is built from the copies, so a test can call
        // add() or set() meanwhile.
        std::lock_guard lk(mu_);
        if (auto it = behaviour_.find(source); it != behaviour_.end()) b = it->second;
        known = table(source);
    }
    Reply reply;
    if (b.hang) return Reply::hang_up();
    const bool text_source = source == FakeSource::Tencent || source == FakeSource::Sina;
    // A fixed body goes out under any status, so an error can carry a chosen text.
    if (b.body) {
        reply = text_source ? text_reply(*b.body, b.charset, b.status) : Reply::json(*b.body, b.status);
    } else if (b.status >= 400) {
        reply = Reply::text("upstream unavailable", "text/plain", b.status);
    } else {
        // A status below 400 without a body has no effect from here on. With the prefix cut off,
        // "/qt/q=sh600519" leaves "/q=sh600519".
        const std::string path = req.path.substr(std::string(prefix_of(source)).size());
        switch (source) {
            case FakeSource::Eastmoney: {
                std::vector<std::string> rows;
                // The requested ids lead the loop, so rows follow the request's order; unknown ids
                // are left out, and a security listed twice gives two rows.
                for (const auto& secid : split(query_value(req.query, "secids"), ','))
                    for (const auto& s : known)
                        if (s.eastmoney_secid() == secid) rows.push_back(eastmoney_row(s));
                reply = rows.empty() ? Reply::json(R"({"rc":0,"rt":11,"svr":181669437,"lt":1,"full":1,"data":null})")
                                     : Reply::json(eastmoney_reply(rows));
                break;
            }
            case FakeSource::Tencent: {
                std::string body;
                // Drops "/q=". Each unknown id adds a no-match line that does not name it.
                for (const auto& id : split(path.substr(3), ',')) {
                    bool found = false;
                    for (const auto& s : known)
                        if (s.tencent_request_id() == id) {
                            body += tencent_statement(id, tencent_fields(s));
                            found = true;
                        }
                    if (!found) body += "v_pv_none_match=\"1\";\n";
                }
                reply = text_reply(body, b.charset, 200);
                break;
            }
            case FakeSource::Sina: {
                std::string body;
                for (const auto& id : split(path.substr(6), ',')) {
                    bool found = false;
                    // Hong Kong and US ids get the empty statement even when the table has them.
                    for (const auto& s : known)
                        if (s.sina_id() == id && a_share(s)) {
                            body += sina_statement(id, sina_fields(s));
                            found = true;
                        }
                    if (!found) body += "var hq_str_" + id + "=\"\";\n";
                }
                reply = text_reply(body, b.charset, 200);
                break;
            }
            case FakeSource::Yahoo: {
                const std::string symbol = percent_decode(path.substr(std::string("/v8/finance/chart/").size()));
                // Starts as not found and is replaced by a match; if a symbol is listed twice, the
                // last one wins.
                reply = Reply::json(
                    R"({"chart":{"result":null,"error":{"code":"Not Found","description":"No data found, symbol may be delisted"}}})",
                    404);
                for (const auto& s : known)
                    if (s.market == "us" && s.code == symbol) reply = Reply::json(yahoo_chart_reply(s));
                break;
            }
        }
    }
    // Applies to every reply but the hang, which has returned above.
    reply.delay_before_headers = b.delay;
    return reply;
}

std::string zeroed_day_value_faults(const market::Quote& q, const FakeSecurity& s, const DayValue& zeroed) {
    std::string faults;
    for (const DayValue& v : kDayValues) {
        const double got = q.*v.quote;
        // The zeroed value must read as NaN, the others must equal the fake's exactly. It is
        // recognised by address, so pass an element of kDayValues and not a copy. Rounding counts
        // as a fault: an open of 3.501 sent with two decimals comes back as 3.5.
        if (&v == &zeroed ? !std::isnan(got) : !(got == s.*v.fake))
            faults += std::string(zeroed.name) + " zeroed, " + v.name + ": " + std::to_string(got) + "\n";
    }
    return faults;
}

}  // namespace tw::test
