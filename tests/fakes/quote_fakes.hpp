#pragma once
// Loopback fakes of the four web quote interfaces (Eastmoney list quotes, Tencent and Sina text quotes, Yahoo chart)
// on one FakeHttpServer, each under its own path prefix. Every source answers the ids it is asked for from a table
// of securities, in its own reply format and units; a source can be switched to fail, hang, be slow, or answer
// with a fixed body. The reply builders are usable on their own for parser tables.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_http_server.hpp"
#include "market/identity.hpp"
#include "market/records.hpp"
#include "net/endpoints.hpp"

namespace tw::test {

// UTF-8 text in GBK bytes (characters GBK lacks become "?").
std::string to_gbk(std::string_view utf8);

struct FakeSecurity {
    std::string market;  // "sh", "sz", "bj", "hk", "us"
    std::string code;    // 6 digits, 5 digits or the US symbol
    std::string name;    // UTF-8
    double price = 0;
    double prev_close = 0;
    double open = 0;
    double high = 0;
    double low = 0;
    double volume = 0;  // shares
    double amount = 0;  // currency units
    double turnover = 0;
    std::string us_suffix = ".OQ";     // Tencent's exchange suffix of a US symbol
    std::string us_eastmoney = "105";  // Eastmoney's market id of a US symbol
    std::string date = "2024-01-05";   // Beijing date and time of the quote
    std::string time = "15:00:03";
    long long epoch = 1704438003;  // the same instant in epoch seconds

    std::string eastmoney_secid() const;
    std::string tencent_request_id() const;  // "r_us" + symbol for us
    std::string sina_id() const;
};

// The day values a source gives beside the price, as members of the fake and of the quote made from it.
struct DayValue {
    const char* name;
    double FakeSecurity::*fake;
    double market::Quote::*quote;
};
inline constexpr DayValue kDayValues[] = {{"open", &FakeSecurity::open, &market::Quote::open},
                                          {"high", &FakeSecurity::high, &market::Quote::high},
                                          {"low", &FakeSecurity::low, &market::Quote::low}};
// What breaks the rule for a quote made from `s` with `zeroed` set to 0 (that value missing, the other two as given),
// one line a value; "" when nothing does.
std::string zeroed_day_value_faults(const market::Quote& q, const FakeSecurity& s, const DayValue& zeroed);

// A few real-looking securities: 600519 (sh), 000001 (sz), 510300 (sh fund), 430047 (bj), 00700 (hk), AAPL (us).
FakeSecurity moutai();
FakeSecurity ping_an();
FakeSecurity csi300_etf();
FakeSecurity nuosi_bj();
FakeSecurity tencent_hk();
FakeSecurity apple_us();

// The structured identity of a fake security with every provider id given (with_optional_ids false: the Tencent
// and Sina members absent), and its validated target.
market::AssetKey asset_key(const FakeSecurity& s, bool with_optional_ids = true);
market::ResolvedAsset target_of(const FakeSecurity& s, bool with_optional_ids = true);

// Reply pieces in each source's format.
std::string eastmoney_row(const FakeSecurity& s);  // one JSON object of data.diff
std::string eastmoney_reply(const std::vector<std::string>& rows);
std::vector<std::string> tencent_fields(const FakeSecurity& s);  // 50 fields (hk: 78), positions as the real reply
std::string tencent_statement(std::string_view id, const std::vector<std::string>& fields);
std::vector<std::string> sina_fields(const FakeSecurity& s);  // 33 fields
std::string sina_statement(std::string_view id, const std::vector<std::string>& fields);
// A chart reply of five daily bars (the last one the quote's day) with the quote's values in its meta.
std::string yahoo_chart_reply(const FakeSecurity& s);

enum class FakeSource { Eastmoney, Tencent, Sina, Yahoo };

// How the text sources label their GBK or UTF-8 bodies.
enum class TextCharset {
    GbkLabelled,    // GBK bytes, Content-Type "text/html; charset=GBK"
    GbkUnlabelled,  // GBK bytes, Content-Type "text/html" (the client must assume GBK)
    GbkNoHeader,    // GBK bytes, no Content-Type at all
    Utf8Labelled,   // UTF-8 bytes, "charset=utf-8"
};

struct SourceBehaviour {
    int status = 200;
    bool hang = false;
    std::chrono::milliseconds delay{0};  // before the headers
    std::optional<std::string> body;     // a fixed body instead of the table's answer (text sources: UTF-8,
                                         // encoded by `charset`)
    TextCharset charset = TextCharset::GbkLabelled;
};

class QuoteFakes {
public:
    QuoteFakes();

    // The securities every source knows, unless a source has its own list.
    void add(FakeSecurity security);
    void add(FakeSource source, FakeSecurity security);
    void set(FakeSource source, SourceBehaviour behaviour);

    FakeHttpServer& server() { return server_; }
    // Endpoints whose four quote hosts point at the fakes (other entries are the defaults).
    net::Endpoints endpoints() const;
    // The same as TIDEWELL_ENDPOINT_* assignments for a shell command line.
    std::string env() const;

    // Requests one source received, in arrival order.
    std::vector<FakeRequest> requests(FakeSource source) const;

private:
    Reply answer(FakeSource source, const FakeRequest& req);
    std::vector<FakeSecurity> table(FakeSource source) const;

    mutable std::mutex mu_;
    std::vector<FakeSecurity> shared_;
    std::map<FakeSource, std::vector<FakeSecurity>> own_;
    std::map<FakeSource, SourceBehaviour> behaviour_;
    FakeHttpServer server_;
};

}  // namespace tw::test
