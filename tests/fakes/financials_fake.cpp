/*
 * Builds JSON bodies for two families of finance endpoints and serves them from one local HTTP
 * server, choosing the body by request path and query. Small builders assemble items, periods and
 * envelopes, and per-report functions fill them with figures that partly agree across reports, so
 * a changed number may need changing elsewhere too. A request goes through classify to a part,
 * then answer picks a scripted, default or canned reply and logs it. Scripts, defaults, delay and
 * log share one mutex, because test code changes them while the server is answering. The last
 * function runs a command line program against such a server and captures its output.
 */
#include "fakes/financials_fake.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "fakes/url_query.hpp"
#include "util/json.hpp"

namespace tw::test {

namespace {

using tw::Json;

// Turns field, value and change triples into item objects. The change is written as item_tongbi
// when it is not null; otherwise the key is absent rather than present with a null, so readers
// meet both shapes: TOTASSET 5000 with 0.1 has the key, CURFDS 800 has none.
Json sina_items(std::initializer_list<std::tuple<const char*, Json, Json>> items) {
    Json out = Json::array();
    for (const auto& [field, value, yoy] : items) {
        Json item = {{"item_field", field}, {"item_title", "-"}, {"item_value", value}};
        if (!yoy.is_null()) item["item_tongbi"] = yoy;
        out.push_back(std::move(item));
    }
    return out;
}

// Wraps the items of one reporting period. The caller stores the result under a date key such as
// 20240930, so the period's own date does not appear inside the object.
Json sina_period(Json items, const char* publish, const char* audit) {
    return Json{{"rType", "合并期末"},
                {"rCurrency", "CNY"},
                {"data", std::move(items)},
                {"publish_date", publish},
                {"is_audit", audit}};
}

Json sina_reply(Json report_list) {
    // Braced lists are evaluated left to right, so size() is read before report_list is moved
    // from. With the two entries swapped, the count would be taken from an emptied value.
    return Json{{"result",
                 {{"status", {{"code", 0}}},
                  {"data", {{"report_count", report_list.size()}, {"report_list", std::move(report_list)}}}}}};
}

// Wraps the rows in a success envelope. pages and count are fixed at 1 and are not derived from
// data, so the five-row valuation reply carries the same numbers as a one-row reply.
Json eastmoney_reply(Json data) {
    return Json{{"version", "x"},
                {"result", {{"pages", 1}, {"data", std::move(data)}, {"count", 1}}},
                {"success", true},
                {"message", "ok"},
                {"code", 0}};
}

// A default-constructed Json is null. In the tables below it marks an item without a year-on-year
// change, which sina_items then leaves out.
const Json null;

// The newest period balances: TOTLIAB 2500 plus RIGHAGGR 2500 gives TOTASSET 5000. Ratios in other
// replies rest on these figures, such as ASSLIABRT 50 from 2500 / 5000 and LD 1.33 from 2000 /
// 1500, so change them together.
Json balance_sheet_reply() {
    Json list = Json::object();
    list["20240930"] = sina_period(sina_items({{"CURFDS", 800, null},
                                               {"ACCORECE", 120, null},
                                               {"INVE", 300, null},
                                               {"TOTCURRASSET", 2000, null},
                                               {"TOTASSET", 5000, 0.1},
                                               {"GOODWILL", 10, null},
                                               {"SHORTTERMBORR", 200, null},
                                               {"LONGBORR", 400, null},
                                               {"TOTALCURRLIAB", 1500, null},
                                               {"TOTLIAB", 2500, null},
                                               {"PARESHARRIGH", 2000, null},
                                               {"RIGHAGGR", 2500, null}}),
                                   "20241030", "否");
    list["20240630"] =
        sina_period(sina_items({{"TOTASSET", 4800, null}, {"PARESHARRIGH", 1900, null}, {"RIGHAGGR", 2300, null}}),
                    "20240830", "否");
    list["20240331"] =
        sina_period(sina_items({{"TOTASSET", 4500, null}, {"PARESHARRIGH", 1850, null}, {"RIGHAGGR", 2250, null}}),
                    "20240430", "否");
    // The year-end period is the one marked as audited. It also has no PARESHARRIGH, so a reader
    // must cope with a field that the later periods carry.
    list["20231231"] = sina_period(sina_items({{"TOTASSET", 4000, null}, {"RIGHAGGR", 1800, null}}), "20240330", "是");
    return sina_reply(std::move(list));
}

// Values grow through 2024 as year-to-date totals do: BIZTOTINCO is 300, 640, then 1000, so the
// third quarter alone comes to 1000 - 640 = 360. Within the newest period TOTPROFIT 210 less
// INCOTAXEXPE 50 gives NETPROFIT 160. The negative FINEXPE and the negative change of PARENETP
// exercise sign handling.
Json income_statement_reply() {
    Json list = Json::object();
    list["20240930"] = sina_period(sina_items({{"BIZTOTINCO", 1000, 0.1},
                                               {"BIZINCO", 900, 0.12},
                                               {"BIZCOST", 600, null},
                                               {"SALESEXPE", 50, null},
                                               {"MANAEXPE", 40, null},
                                               {"DEVEEXPE", 30, null},
                                               {"FINEXPE", -5, null},
                                               {"PERPROFIT", 200, null},
                                               {"TOTPROFIT", 210, null},
                                               {"INCOTAXEXPE", 50, null},
                                               {"NETPROFIT", 160, null},
                                               {"PARENETP", 150, -0.05}}),
                                   "20241030", "否");
    list["20240630"] = sina_period(sina_items({{"BIZTOTINCO", 640, 0.08},
                                               {"BIZINCO", 600, null},
                                               {"BIZCOST", 420, null},
                                               {"NETPROFIT", 100, null},
                                               {"PARENETP", 96, 0.02}}),
                                   "20240830", "否");
    // This period and the year-end one carry no NETPROFIT and no year-on-year changes, which
    // covers sparse periods next to the full one above.
    list["20240331"] = sina_period(
        sina_items({{"BIZTOTINCO", 300, null}, {"BIZINCO", 280, null}, {"BIZCOST", 200, null}, {"PARENETP", 45, null}}),
        "20240430", "否");
    list["20231231"] = sina_period(
        sina_items(
            {{"BIZTOTINCO", 1200, null}, {"BIZINCO", 1100, null}, {"BIZCOST", 800, null}, {"PARENETP", 170, null}}),
        "20240330", "是");
    return sina_reply(std::move(list));
}

// The three flows of the newest period add up to the net change: 120 - 60 - 20 = 40, the value of
// CASHNETR. ACQUASSETCASH is 45.5 there, so a reader that cuts values to integers shows up.
Json cash_flow_reply() {
    Json list = Json::object();
    list["20240930"] = sina_period(sina_items({{"MANANETR", 120, null},
                                               {"INVNETCASHFLOW", -60, null},
                                               {"FINNETCFLOW", -20, null},
                                               {"ACQUASSETCASH", 45.5, null},
                                               {"CASHNETR", 40, null}}),
                                   "20241030", "否");
    list["20240630"] = sina_period(sina_items({{"MANANETR", 80, null}, {"ACQUASSETCASH", 30, null}}), "20240830", "否");
    // ACQUASSETCASH is left out here while the other periods have it, so a figure computed from
    // both items, such as MANANETR less ACQUASSETCASH, has a missing operand for this period.
    list["20240331"] = sina_period(sina_items({{"MANANETR", 30, null}}), "20240430", "否");
    list["20231231"] =
        sina_period(sina_items({{"MANANETR", 200, null}, {"ACQUASSETCASH", 90, null}}), "20240330", "是");
    return sina_reply(std::move(list));
}

// Has two periods where the statements have four, so joining by date leaves the older ones
// unmatched. The figures follow the statements: SGPMARGIN 33.3 is (900 - 600) / 900 and
// SNPMARGINCONMS 15 is 150 / 1000, both in percent.
Json sina_indicator_reply() {
    Json list = Json::object();
    list["20240930"] = sina_period(sina_items({{"EPSBASIC", 0.5, null},
                                               {"ROEWEIGHTED", 7.1, null},
                                               {"ROA", 2.8, null},
                                               {"SGPMARGIN", 33.3, null},
                                               {"SNPMARGINCONMS", 15, null},
                                               {"BIZTOTINCO", 1000, 0.1},
                                               {"PARENETP", 150, -0.05},
                                               {"ASSLIABRT", 50, null},
                                               {"MANANETR", 120, null}}),
                                   "20241030", "否");
    list["20240630"] = sina_period(
        sina_items({{"EPSBASIC", 0.32, null}, {"PARENETP", 96, 0.02}, {"MANANETR", 80, null}}), "20240830", "否");
    return sina_reply(std::move(list));
}

// Builds one indicator row. The dates, name, EPSJB and ROEJQ vary by period; the remaining ratios
// are the same in each row. Scales are mixed: ZCFZL 50 is a percentage, 2500 / 5000, while
// JYXJLYYSR 0.12 is a plain fraction, 120 / 1000.
Json indicator_row(const char* date, const char* name, const char* notice, double eps, double roe) {
    return Json{{"SECUCODE", "600000.SH"},
                {"SECURITY_CODE", "600000"},
                {"SECURITY_NAME_ABBR", "浦发银行"},
                {"REPORT_DATE", date},
                {"REPORT_TYPE", "-"},
                {"REPORT_DATE_NAME", name},
                {"NOTICE_DATE", notice},
                {"CURRENCY", "CNY"},
                {"EPSJB", eps},
                {"ROEJQ", roe},
                {"ROIC", 3.1},
                {"ZZCJLL", 2.9},
                {"XSMLL", 30},
                {"XSJLL", 14},
                {"TOAZZL", 0.21},
                {"QYCS", 2.4},
                {"NCO_NETPROFIT", 0.5},
                {"JYXJLYYSR", 0.12},
                {"TOTALOPERATEREVETZ", 8},
                {"PARENTNETPROFITTZ", -4},
                {"ZCFZL", 50},
                {"LD", 1.33},
                {"SD", 1.1}};
}

// Rows run from newest to oldest and cover the same four periods as the balance sheet. ROEJQ of
// the newest is 7.2 where the Sina indicators say 7.1, so a test can tell which source a value
// came from.
Json indicators_reply() {
    return eastmoney_reply(Json::array({
        indicator_row("2024-09-30 00:00:00", "2024三季报", "2024-10-30 00:00:00", 0.5, 7.2),
        indicator_row("2024-06-30 00:00:00", "2024中报", "2024-08-30 00:00:00", 0.32, 4.9),
        indicator_row("2024-03-31 00:00:00", "2024一季报", "2024-04-30 00:00:00", 0.15, 2.3),
        indicator_row("2023-12-31 00:00:00", "2023年报", "2024-03-30 00:00:00", 0.57, 8.8),
    }));
}

Json valuation_reply() {
    Json rows = Json::array();
    // Newest day first, with PE values out of order so that ranking has work to do. Sorted they
    // are 4, 5, 6, 7, 8, which puts the newest value, 6, at the median with two values below it
    // and two above.
    const std::array<std::pair<const char*, double>, 5> points = {{{"2024-10-18 00:00:00", 6},
                                                                   {"2024-10-17 00:00:00", 5},
                                                                   {"2024-10-16 00:00:00", 7},
                                                                   {"2024-10-15 00:00:00", 4},
                                                                   {"2024-10-14 00:00:00", 8}}};
    for (const auto& [date, pe] : points) {
        // PB_MRQ is the same on each day, so its minimum equals its maximum. A position computed
        // as (value - min) / (max - min) would divide by zero here.
        rows.push_back({{"SECURITY_CODE", "600000"},
                        {"SECURITY_NAME_ABBR", "浦发银行"},
                        {"TRADE_DATE", date},
                        {"PE_TTM", pe},
                        {"PB_MRQ", 0.4}});
    }
    return eastmoney_reply(std::move(rows));
}

// PRETAX_BONUS_RMB is per ten shares, as the plan text says: 4.1 means 0.41 a share, which is a
// third of BASIC_EPS 1.23. The second row gives 0.32 / 1.6 = 20 percent. That row also has null
// NOTICE_DATE and EX_DIVIDEND_DATE, leaving PLAN_NOTICE_DATE as its one announcement date.
Json dividends_reply() {
    return eastmoney_reply(Json::array({
        {{"SECURITY_CODE", "600000"},
         {"SECURITY_NAME_ABBR", "浦发银行"},
         {"REPORT_DATE", "2023-12-31 00:00:00"},
         {"PLAN_NOTICE_DATE", "2024-03-30 00:00:00"},
         {"NOTICE_DATE", "2024-04-20 00:00:00"},
         {"EX_DIVIDEND_DATE", "2024-07-10 00:00:00"},
         {"ASSIGN_PROGRESS", "实施分配"},
         {"IMPL_PLAN_PROFILE", "10派4.1元(含税)"},
         {"PRETAX_BONUS_RMB", 4.1},
         {"BASIC_EPS", 1.23},
         {"DIVIDENT_RATIO", 0.0512}},
        {{"SECURITY_CODE", "600000"},
         {"SECURITY_NAME_ABBR", "浦发银行"},
         {"REPORT_DATE", "2022-12-31 00:00:00"},
         {"NOTICE_DATE", nullptr},
         {"PLAN_NOTICE_DATE", "2023-04-01 00:00:00"},
         {"EX_DIVIDEND_DATE", nullptr},
         {"ASSIGN_PROGRESS", "实施分配"},
         {"IMPL_PLAN_PROFILE", "10派3.2元(含税)"},
         {"PRETAX_BONUS_RMB", 3.2},
         {"BASIC_EPS", 1.6},
         {"DIVIDENT_RATIO", 0.04}},
    }));
}

// The rows get steadily less regular. The first is complete but holds ROEJQ as a string; the
// second has it as a number, an unparsable NOTICE_DATE and many fields absent; the third has a
// null REPORT_DATE and so no period to file it under. Revenue 1000 and 640 match the income
// statement.
Json financials_reply() {
    return eastmoney_reply(Json::array({
        {{"SECUCODE", "600000.SH"},
         {"SECURITY_NAME_ABBR", "浦发银行"},
         {"REPORT_DATE", "2024-09-30 00:00:00"},
         {"REPORT_DATE_NAME", "2024三季报"},
         {"REPORT_TYPE", "三季报"},
         {"NOTICE_DATE", "2024-10-30 00:00:00"},
         {"TOTALOPERATEREVE", 1000},
         {"TOTALOPERATEREVETZ", 8},
         {"PARENTNETPROFIT", 150},
         {"PARENTNETPROFITTZ", -4},
         {"KCFJCXSYJLR", 140},
         {"ROEJQ", "7.2"},
         {"XSMLL", 30},
         {"XSJLL", 14},
         {"EPSJB", 0.5},
         {"CURRENCY", "CNY"}},
        {{"SECUCODE", "600000.SH"},
         {"SECURITY_NAME_ABBR", "浦发银行"},
         {"REPORT_DATE", "2024-06-30 00:00:00"},
         {"REPORT_TYPE", "中报"},
         {"NOTICE_DATE", "bad"},
         {"TOTALOPERATEREVE", 640},
         {"ROEJQ", 4.9}},
        {{"SECUCODE", "600000.SH"}, {"REPORT_DATE", nullptr}, {"TOTALOPERATEREVE", 1}},
    }));
}

}  // namespace

FinancialsFake::FinancialsFake() {
    // One handler serves the three routes, since answer works out the part from the request
    // itself. It captures this, so the object must stay at its address; the mutex member already
    // rules out copying and moving.
    const auto handler = [this](const FakeRequest& request) { return answer(request); };
    server_.route("/cn/api/openapi.php/CompanyFinanceService.getFinanceReport2022", handler);
    server_.route("/securities/api/data/get", handler);
    server_.route("/api/data/v1/get", handler);
}

// The three settings share one base URL because the hosts differ in path, and the path is what
// classify looks at first.
std::vector<std::pair<std::string, std::string>> FinancialsFake::endpoint_env() const {
    const std::string base = base_url();
    return {{"TIDEWELL_ENDPOINT_SINA_OPEN_API", base},
            {"TIDEWELL_ENDPOINT_EASTMONEY_SECURITIES_DATA", base},
            {"TIDEWELL_ENDPOINT_EASTMONEY_DATACENTER", base}};
}

// Decides by exact path first, then by the query parameter that selects a report on that path. It
// reads no member state, so answer can call it before taking the lock.
FinPart FinancialsFake::classify(const FakeRequest& request) {
    if (request.path == "/cn/api/openapi.php/CompanyFinanceService.getFinanceReport2022") {
        const std::string source = query_value(request.query, "source");
        if (source == "fzb") return FinPart::BalanceSheet;
        if (source == "lrb") return FinPart::IncomeStatement;
        if (source == "llb") return FinPart::CashFlow;
        if (source == "gjzb") return FinPart::SinaIndicators;
        return FinPart::Unknown;
    }
    // This path carries a single report, so its query is not examined.
    if (request.path == "/securities/api/data/get") return FinPart::Indicators;
    if (request.path == "/api/data/v1/get") {
        const std::string report = query_value(request.query, "reportName");
        if (report == "RPT_VALUEANALYSIS_DET") return FinPart::Valuation;
        if (report == "RPT_SHAREBONUS_DET") return FinPart::Dividends;
        // An unrecognised reportName falls through to the Unknown at the end, as does an
        // unrecognised path.
        if (report == "RPT_F10_FINANCE_MAINFINADATA") return FinPart::Financials;
    }
    return FinPart::Unknown;
}

// Builds the JSON afresh on each call, so no state is shared between callers and no lock is
// needed. Unknown gives an empty object, but answer does not get that far for it: it sends a 404
// first. A new part needs a case here, or it too will answer with the empty object.
std::string FinancialsFake::canned_body(FinPart part) {
    switch (part) {
        case FinPart::BalanceSheet:
            return balance_sheet_reply().dump();
        case FinPart::IncomeStatement:
            return income_statement_reply().dump();
        case FinPart::CashFlow:
            return cash_flow_reply().dump();
        case FinPart::SinaIndicators:
            return sina_indicator_reply().dump();
        case FinPart::Indicators:
            return indicators_reply().dump();
        case FinPart::Valuation:
            return valuation_reply().dump();
        case FinPart::Dividends:
            return dividends_reply().dump();
        case FinPart::Financials:
            return financials_reply().dump();
        case FinPart::Unknown:
            break;
    }
    return "{}";
}

// Picks the reply in order of precedence: next scripted, then default, then 404 for Unknown, then
// canned. Scripts and defaults set for Unknown therefore win over the 404.
Reply FinancialsFake::answer(const FakeRequest& request) {
    const FinPart part = classify(request);
    // Taken before the lock, so waiting for the mutex does not shift the arrival time. As a
    // result, log order can differ slightly from the order of the received times.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    Reply reply;
    // A queue that has been used up stays in the map, so finding the key is not enough; front() on
    // an empty deque is undefined.
    if (auto it = scripts_.find(part); it != scripts_.end() && !it->second.empty()) {
        reply = std::move(it->second.front());
        it->second.pop_front();
    } else if (auto d = defaults_.find(part); d != defaults_.end()) {
        // Copied, not moved, because the same default has to serve later requests.
        reply = d->second;
    } else if (part == FinPart::Unknown) {
        reply = Reply::text("unknown report", "text/plain", 404);
    } else {
        reply = Reply::json(canned_body(part));
    }
    // The delay is a floor and is not added to the reply's own: with delay_ at 50 ms, a reply with
    // 20 ms waits 50 and one with 200 ms still waits 200.
    if (delay_ > reply.delay_before_headers) reply.delay_before_headers = delay_;
    // Must follow the adjustment above, so that the replied time includes it. That time is
    // computed from the delays, not measured when the bytes leave.
    log_.push_back({part, request, now, now + reply.delay_before_headers + reply.delay_before_body});
    return reply;
}

// Appends to what is still queued, so two calls with two replies each give four in a row. Use
// reset to drop leftovers.
void FinancialsFake::script(FinPart part, std::vector<Reply> replies) {
    std::lock_guard lock(mu_);
    auto& queue = scripts_[part];
    for (Reply& r : replies) queue.push_back(std::move(r));
}

// Replaces an earlier default of the part. Replies already queued for it are still used up first.
void FinancialsFake::set_default(FinPart part, Reply reply) {
    std::lock_guard lock(mu_);
    defaults_[part] = std::move(reply);
}

void FinancialsFake::set_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mu_);
    delay_ = delay;
}

// The routes and the server are untouched, so URLs handed out earlier keep working. A request that
// takes the lock after this call is logged in the new, empty log.
void FinancialsFake::reset() {
    std::lock_guard lock(mu_);
    scripts_.clear();
    defaults_.clear();
    delay_ = std::chrono::milliseconds(0);
    log_.clear();
}

// Takes no lock itself: requests(part) does, and std::mutex must not be locked twice by one
// thread.
std::size_t FinancialsFake::count(FinPart part) const { return requests(part).size(); }

std::size_t FinancialsFake::total() const {
    std::lock_guard lock(mu_);
    return log_.size();
}

// Returns a copy made under the lock, so the caller can walk it while new requests arrive.
std::vector<FinRequest> FinancialsFake::requests() const {
    std::lock_guard lock(mu_);
    return log_;
}

std::vector<FinRequest> FinancialsFake::requests(FinPart part) const {
    std::lock_guard lock(mu_);
    std::vector<FinRequest> out;
    for (const FinRequest& r : log_) {
        if (r.part == part) out.push_back(r);
    }
    return out;
}

// Overlap can rise only when a request arrives, so checking each arrival time finds the peak.
// Spans are half open: for 0-100, 50-150 and 100-200 ms the probes give 1, 2 and 2, since the
// first has ended at 100. A reply without delay has an empty span and does not count even itself,
// so set a delay before using this.
std::size_t FinancialsFake::max_in_flight() const {
    const auto log = requests();
    std::size_t most = 0;
    for (const FinRequest& probe : log) {
        std::size_t overlapping = 0;
        for (const FinRequest& other : log) {
            if (other.received <= probe.received && probe.received < other.replied) ++overlapping;
        }
        most = std::max(most, overlapping);
    }
    return most;
}

// Builds a shell command, runs it and waits for it to end. Standard error is not captured.
// Trailing newlines are removed from the output, inner ones stay.
InvokeResult run_tidewell_invoke(const std::string& binary, const std::string& command, const std::string& args,
                                 const std::vector<std::pair<std::string, std::string>>& env) {
    // Puts text in single quotes, where the shell expands nothing. A quote inside closes the
    // string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. JSON arguments thus
    // arrive unchanged as one word.
    const auto quote = [](const std::string& text) {
        std::string out = "'";
        for (char c : text) {
            if (c == '\'') {
                out += "'\\''";
            } else {
                out += c;
            }
        }
        return out + "'";
    };
    // The env utility sets the variables for the child alone, leaving the environment of the test
    // process as it was.
    std::string line = "env";
    for (const auto& [name, value] : env) line += " " + quote(name + "=" + value);
    line += " " + quote(binary) + " " + quote(command) + " " + quote(args);
    InvokeResult result;
    FILE* pipe = ::popen(line.c_str(), "r");
    // The result still has exit code -1 and empty output here, so a failed start reads like an
    // abnormal end.
    if (pipe == nullptr) return result;
    std::array<char, 4096> buf{};
    // Reads until end of file before pclose, so the child is not cut off while still writing.
    // Appending by length keeps zero bytes in the output.
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) result.output.append(buf.data(), n);
    const int status = ::pclose(pipe);
    // WEXITSTATUS has meaning only after a normal exit; otherwise -1 is reported, which no real
    // exit code can equal.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    return result;
}

}  // namespace tw::test
