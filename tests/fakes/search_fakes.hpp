#pragma once
// Canned replies of the Eastmoney suggestion, announcement, datacenter and historical-data hosts, in the shapes
// those services send (extra members included), and the tidewell-invoke runner the command tests share.
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <utility>
#include <vector>

#include "fakes/fake_http_server.hpp"
#include "util/json.hpp"

namespace tw::test {

// Paths of the services.
inline constexpr std::string_view kSuggestPath = "/api/suggest/get";
inline constexpr std::string_view kAnnouncementPath = "/api/security/ann";
inline constexpr std::string_view kDatacenterPath = "/api/data/v1/get";
inline constexpr std::string_view kFundFlowPath = "/api/qt/stock/fflow/daykline/get";

// One suggestion item with the members the service sends besides the nine read ones.
struct SuggestFixture {
    std::string code;
    std::string name;
    std::string classify;
    std::string quote_id;
    std::string pinyin = "PY";
    std::string security_type_name = "沪A";
    std::string security_type = "1";
    std::string type_us;  // empty: the member is left out
    std::string jys;      // empty: the member is left out
};
Json suggest_item(const SuggestFixture& f);
// {"QuotationCodeTable":{"Data":[...],"Status":0,"Message":"成功","TotalPage":..,"TotalCount":..,...}}
std::string suggest_body(const std::vector<Json>& items);
// A reply with one item each of sh stock, sz stock, bj stock, sh ETF, hk stock, us stock and us ETF.
std::string suggest_body_mixed();
// An empty result as the service sends it ({"QuotationCodeTable":{"Data":null,...}}).
std::string suggest_body_empty();

// One announcement element.
Json announcement(std::string art_code, std::string title, std::string notice_date, std::string column = "");
// {"data":{"list":[...],"page_index":1,"page_size":50,"total_hits":..},"success":1}
std::string announcement_body(const std::vector<Json>& list);

// One dragon-tiger row with every read member.
Json dragon_tiger_row(std::string trade_date, std::string reason, double close, std::string name = "贵州茅台");
// {"version":..,"result":{"pages":1,"data":[...],"count":..},"success":true,"message":"ok","code":0}
std::string datacenter_body(const std::vector<Json>& data);

// A 13-field fund-flow line for the date.
std::string fund_flow_line(std::string date, double main_net, double close);
// {"rc":0,"rt":21,"svr":..,"lt":1,"full":0,"dlmkts":"","data":{"code":..,"market":..,"name":..,"klines":[...]}}
std::string fund_flow_body(std::string name, const std::vector<std::string>& lines);

// "TIDEWELL_ENDPOINT_<name>=http://127.0.0.1:<port>"
std::string endpoint_env(std::string_view name, const FakeHttpServer& server);

struct InvokeRun {
    int exit_code;
    std::string out;  // standard output without the final newline
};

// Runs tidewell-invoke (path given by the test target) with the command and its JSON arguments, under extra
// environment assignments ("A=1 B=2").
inline InvokeRun run_invoke(const std::string& bin, const std::string& command, const std::string& json_args,
                            const std::string& env = "") {
    auto quote = [](const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    const std::string cmd =
        "env " + env + " " + quote(bin) + " " + quote(command) + " " + quote(json_args) + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {-1, ""};
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = pclose(p);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::move(out)};
}

}  // namespace tw::test
