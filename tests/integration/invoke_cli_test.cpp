// The command table from the outside, through the tidewell-invoke tool.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "integration/shell_command.hpp"

namespace {

using tw::test::CommandOutput;
using tw::test::shell_quote;

// Builds a shell command line around the tool, runs it and compares the exit code and standard
// output. `args` is pasted in as it is, so each test puts its own shell quotes around the JSON,
// and `env` is a prefix of NAME=value words. Standard error is dropped. The tests pin three exit
// codes: 0 for success, 1 for a rejected command, 2 for bad usage.
CommandOutput invoke(const std::string& args, const std::string& env = "") {
    std::string cmd = env + " " + shell_quote(TIDEWELL_INVOKE_BIN) + " " + args + " 2>/dev/null";
    return tw::test::run_command_line(cmd);
}

TEST(InvokeCli, UnknownCommandIsNotFound) {
    auto r = invoke("fetch_quotez '{}'");
    EXPECT_EQ(r.exit_code, 1);
    // The rejection is printed as a JSON string, so the quotes and the final newline belong to the
    // expected output.
    EXPECT_EQ(r.out, "\"Command fetch_quotez not found\"\n");

    // Names are matched case-sensitively.
    r = invoke("Fetch_Kline '{}'");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "\"Command Fetch_Kline not found\"\n");
}

TEST(InvokeCli, ArgumentErrorsRejectBeforeTheCommandRuns) {
    auto r = invoke(R"(fetch_kline '{"code":"600519","market":"sh"}')");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out,
              "\"invalid args `period` for command `fetch_kline`: command fetch_kline missing required key period\"\n");

    r = invoke(R"(fetch_financial_reports '{"code":"600519","market":"sh","periods":-1}')");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out,
              "\"invalid args `periods` for command `fetch_financial_reports`: invalid value: integer `-1`, expected "
              "u64\"\n");

    r = invoke(R"(fetch_asset_kline '{"asset":{"market":"sh"},"period":"day"}')");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "\"invalid args `asset` for command `fetch_asset_kline`: missing field `symbol`\"\n");

    r = invoke(R"(auth_request '{"args":{"method":"GET"}}')");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "\"invalid args `args` for command `auth_request`: missing field `path`\"\n");
}

TEST(InvokeCli, EndpointsListingHonoursOverrides) {
    auto r =
        invoke("--endpoints", "TIDEWELL_ENDPOINT_TDX=127.0.0.1:7000 TIDEWELL_ENDPOINT_BACKEND=http://127.0.0.1:9/api");
    EXPECT_EQ(r.exit_code, 0);
    // The leading newline ties the match to a whole line, so a longer name ending in TDX cannot
    // satisfy it.
    EXPECT_NE(r.out.find("\nTDX=127.0.0.1:7000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("BACKEND=http://127.0.0.1:9/api\n"), std::string::npos) << r.out;
    // One NAME=value entry a line.
    std::size_t start = 0;
    while (start < r.out.size()) {
        auto end = r.out.find('\n', start);
        // This must stop the test: npos + 1 wraps to 0, and the loop would start over without end.
        ASSERT_NE(end, std::string::npos);
        std::string line = r.out.substr(start, end - start);
        EXPECT_NE(line.find('='), std::string::npos) << line;
        start = end + 1;
    }
}

TEST(InvokeCli, BadUsage) {
    EXPECT_EQ(invoke("").exit_code, 2);
    // A payload that is not JSON counts as bad usage, unlike valid JSON with wrong fields, which
    // exits with 1.
    EXPECT_EQ(invoke("fetch_quotes 'not json'").exit_code, 2);
}

}  // namespace
