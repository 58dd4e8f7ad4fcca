#pragma once
// A loopback stand-in for the Sina open finance API and the Eastmoney securities-data and datacenter hosts, as the
// financial reports use them. Every part answers with a canned reply unless the test scripts the next replies of that
// part; requests are counted per part and their arrival times kept, to observe the low-frequency gate.
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_http_server.hpp"

namespace tw::test {

enum class FinPart {
    BalanceSheet,     // Sina source=fzb
    IncomeStatement,  // Sina source=lrb
    CashFlow,         // Sina source=llb
    SinaIndicators,   // Sina source=gjzb
    Indicators,       // securities data host, main indicators
    Valuation,        // datacenter RPT_VALUEANALYSIS_DET
    Dividends,        // datacenter RPT_SHAREBONUS_DET
    Financials,       // datacenter RPT_F10_FINANCE_MAINFINADATA
    Unknown,
};

struct FinRequest {
    FinPart part;
    FakeRequest request;
    std::chrono::steady_clock::time_point received;
    std::chrono::steady_clock::time_point replied;  // received plus the reply's scripted delays
};

class FinancialsFake {
public:
    FinancialsFake();

    std::string base_url() const { return server_.base_url(); }
    // TIDEWELL_ENDPOINT_* settings that send the three report hosts to this fake.
    std::vector<std::pair<std::string, std::string>> endpoint_env() const;

    // The next replies of a part, in order; after them the part's default reply again.
    void script(FinPart part, std::vector<Reply> replies);
    // Every later request of the part gets this reply.
    void set_default(FinPart part, Reply reply);
    // A delay before the headers of every reply (scripted and default).
    void set_delay(std::chrono::milliseconds delay);
    // Forgets scripts, defaults, delay and the request log.
    void reset();

    std::size_t count(FinPart part) const;
    std::size_t total() const;
    std::vector<FinRequest> requests() const;
    std::vector<FinRequest> requests(FinPart part) const;
    // The most requests whose [received, replied] spans overlap at one instant.
    std::size_t max_in_flight() const;

    // The canned reply body of a part.
    static std::string canned_body(FinPart part);
    static FinPart classify(const FakeRequest& request);

private:
    Reply answer(const FakeRequest& request);

    FakeHttpServer server_;
    mutable std::mutex mu_;
    std::map<FinPart, std::deque<Reply>> scripts_;
    std::map<FinPart, Reply> defaults_;
    std::chrono::milliseconds delay_{0};
    std::vector<FinRequest> log_;
};

// Runs tidewell-invoke with the given environment settings; gives its exit code and standard output.
struct InvokeResult {
    int exit_code = -1;
    std::string output;
};
InvokeResult run_tidewell_invoke(const std::string& binary, const std::string& command, const std::string& args,
                                 const std::vector<std::pair<std::string, std::string>>& env);

}  // namespace tw::test
