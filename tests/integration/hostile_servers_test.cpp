// Hostile servers and hostile arguments through tidewell-invoke: deep JSON, endless and inflating bodies, redirects
// off the site, oversized lists and forged log lines. Each case ends with a clear failure and a live process.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_http_server.hpp"
#include "fakes/quote_fakes.hpp"
#include "util/json.hpp"

namespace {

namespace fk = tw::test;
using fk::FakeHttpServer;
using fk::Reply;
using tw::Json;

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs the tidewell-invoke binary as a child process against fakes on loopback and judges how it
// ends. A test routes a FakeHttpServer, points a TIDEWELL_ENDPOINT_ variable at it, and goes
// through call() for a Road or directly through invoke(), which forks, waits and gathers exit
// code, signal state, parsed output, error text and peak memory into an InvokeRun. Routes must be
// set before the run, and request counts are read after it, when the child has ended. A child
// killed by a signal keeps exit_code at -1, so the two kinds of ending stay distinct.
struct InvokeRun {
    int exit_code = -1;
    bool signalled = false;
    Json out;
    std::string err;
    long peak_rss_kb = 0;  // the child's peak resident set
};

// A path that cannot be opened yields an empty string, which for the tool's output then parses to
// a discarded value.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// mkstemp writes the unique suffix into the array and creates the file, so the child can open it
// without O_CREAT. The caller removes the file.
std::string temp_path() {
    char path[] = "/tmp/hostile_invoke_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    return path;
}

// Runs tidewell-invoke in a child with the environment added; `args` goes on standard input when `via_stdin`.
InvokeRun invoke(const std::string& command, const std::string& args, const Env& env, bool via_stdin = false) {
    const std::string out_path = temp_path(), err_path = temp_path(), in_path = temp_path();
    // The unnamed stream is destroyed at the end of this statement, so the arguments are flushed
    // and the file closed before the fork.
    if (via_stdin) std::ofstream(in_path, std::ios::binary) << args;
    // The environment is built before the fork: the child of a threaded process must not allocate.
    std::vector<std::string> vars;
    // Inherited variables that `env` also names are left out, so the child sees the test's value
    // and no second entry. With TIDEWELL_LOG set in the shell and in `env`, only the latter is
    // passed.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view var(*e);
        const auto name = var.substr(0, var.find('='));
        if (std::none_of(env.begin(), env.end(), [&](const auto& kv) { return kv.first == name; }))
            vars.emplace_back(var);
    }
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    // These pointers lead into the strings of `vars`, so `vars` must be complete by now: a later
    // push_back could move the strings. The null entry ends the list for execve.
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // With the arguments on the command line, standard input is /dev/null, so the child never
        // waits on the terminal of the test run.
        const int in = open(via_stdin ? in_path.c_str() : "/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_TRUNC);
        const int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Linux limits a single argument string to 128 KiB, so a larger payload has to go through
        // standard input, with "-" in its place.
        const char* argv[] = {TIDEWELL_INVOKE_BIN, command.c_str(), via_stdin ? "-" : args.c_str(), nullptr};
        execve(TIDEWELL_INVOKE_BIN, const_cast<char**>(argv), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and buffered output copied
        // from the test process.
        _exit(127);
    }
    InvokeRun run;
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, so the peak is not mixed with that of earlier
    // runs. If the fork or the wait fails, exit_code stays -1 and signalled stays false.
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.signalled = WIFSIGNALED(status);
        run.peak_rss_kb = usage.ru_maxrss;
    }
    // Exceptions are off: output that is not JSON becomes a discarded value, which a test can
    // report together with the error text.
    run.out = Json::parse(slurp(out_path), nullptr, false);
    run.err = slurp(err_path);
    for (const auto& p : {out_path, err_path, in_path}) std::remove(p.c_str());
    return run;
}

// nested(2) gives "[[1]]": `inner` adds no level of its own, and the text is 2 * depth characters
// plus `inner`.
std::string nested(std::size_t depth, std::string_view inner = "1") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

std::string endpoint(const FakeHttpServer& server) { return server.base_url(); }

Json moutai_assets(const char* source) {
    return Json{{"assets", Json::array({fk::asset_key(fk::moutai())})}, {"source", source}};
}

// Every road that reads a market or backend reply, pointed at `server`.
struct Road {
    const char* what;
    const char* command;
    // The complete payload of the command, handed over as its JSON dump.
    Json args;
    const char* endpoint;  // TIDEWELL_ENDPOINT_ name
    const char* path;      // what the fake answers (a prefix)
};

// The order matters: one test pairs its expected texts with these entries by index, and others
// take front() as tencent and back() as auth.
std::vector<Road> roads() {
    return {
        {"tencent", "fetch_asset_quotes", moutai_assets("tencent"), "TENCENT_QUOTE", "/q="},
        {"sina", "fetch_asset_quotes", moutai_assets("sina"), "SINA_QUOTE", "/list="},
        {"eastmoney", "fetch_asset_quotes", moutai_assets("eastmoney"), "EASTMONEY_PUSH", "/api/qt/"},
        {"search", "search_stocks", Json{{"args", {{"q", "maotai"}}}}, "EASTMONEY_SEARCH", "/api/suggest/"},
        {"auth", "auth_request", Json{{"args", {{"path", "/auth/me"}, {"method", "GET"}}}}, "BACKEND", "/api/auth/"},
    };
}

// The backend base ends in "/api", so the auth road's "/auth/me" arrives as "/api/auth/me" and
// matches its prefix. `extra` is a copy, so adding the endpoint leaves the caller's list alone.
InvokeRun call(const Road& road, FakeHttpServer& server, Env extra = {}) {
    std::string base = endpoint(server);
    if (std::string(road.endpoint) == "BACKEND") base += "/api";
    extra.emplace_back(std::string("TIDEWELL_ENDPOINT_") + road.endpoint, base);
    return invoke(road.command, road.args.dump(), extra);
}

// Commands reject with a bare string or with an object holding "message". Anything else is dumped
// whole, so a failed comparison shows what came back.
std::string failure_text(const InvokeRun& run) {
    if (run.out.is_string()) return run.out.get<std::string>();
    if (run.out.is_object() && run.out.contains("message")) return run.out["message"].get<std::string>();
    return run.out.dump();
}

TEST(HostileServers, DeepRepliesFailAsTheirRoadCannotReadThem) {
    // 300,000 levels: well under every body cap, far past what a recursive copy survives.
    const std::string deep = "{\"data\":" + nested(300'000) + ",\"x\":1}";
    const std::vector<std::pair<const char*, std::string>> expected{
        {"tencent", ""},  // the text roads read no JSON: the deep text is simply no quote line
        {"sina", ""},
        {"eastmoney", "东财行情响应解析失败: nested deeper than 512 levels"},
        {"search", "eastmoney: error decoding response body: nested deeper than 512 levels"},
        {"auth", ""},
    };
    const auto all = roads();
    // `expected` is read by the same index as `all`, so a new road needs its entry at the same
    // position. An empty text means no message is compared; the run must still end normally with
    // readable output.
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].what);
        FakeHttpServer server;
        server.route_prefix(all[i].path, [&](const fk::FakeRequest&) { return Reply::json(deep); });
        const InvokeRun run = call(all[i], server);
        // Running out of stack would end the child by a signal, so this is checked before the exit
        // code and the output.
        ASSERT_FALSE(run.signalled) << run.err;
        ASSERT_GE(run.exit_code, 0);
        ASSERT_FALSE(run.out.is_discarded()) << run.err;
        if (std::string(all[i].what) == "auth") {
            // Not JSON that can be read: the fallback body with the reply's status.
            EXPECT_EQ(run.exit_code, 0);
            EXPECT_EQ(run.out["status"], 200);
            EXPECT_EQ(run.out["body"]["error"], "SERVICE_UNREACHABLE");
        } else if (!expected[i].second.empty()) {
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_NE(failure_text(run).find(expected[i].second), std::string::npos) << run.out.dump();
        }
    }
}

TEST(HostileServers, NestingUpToTheLimitIsRead) {
    FakeHttpServer server;
    // Exactly 512 levels, the highest count accepted. The dump is compact, so the body can be
    // compared with the sent text character by character.
    const std::string at_limit = nested(512);
    server.route("/api/auth/me", Reply::json(at_limit));
    const InvokeRun run = call(roads().back(), server);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out["body"].dump(), at_limit);
}

TEST(HostileArguments, DeepPayloadIsAnArgumentError) {
    FakeHttpServer backend;
    backend.route("/api/auth/login", Reply::json(R"({"ok":true})"));
    const Env env{{"TIDEWELL_ENDPOINT_BACKEND", backend.base_url() + "/api"}};
    const std::string refusal = "invalid args `args` for command `auth_request`: nested deeper than 512 levels";
    struct Case {
        std::size_t body_depth;
        bool refused;
    };
    // The body sits two levels down ({"args":{"body":...}}): 510 levels of it reach exactly the limit.
    for (const Case c : {Case{60'000, true}, Case{511, true}, Case{510, false}}) {
        SCOPED_TRACE(c.body_depth);
        // The deepest case makes a body of 120,001 characters, which still fits in one command
        // line argument.
        const std::string args = R"({"args":{"path":"/auth/login","body":)" + nested(c.body_depth) + "}}";
        const InvokeRun run = invoke("auth_request", args, env);
        ASSERT_FALSE(run.signalled);
        if (c.refused) {
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(run.out, Json(refusal));
        } else {
            EXPECT_EQ(run.exit_code, 0) << run.out.dump();
            EXPECT_EQ(run.out["status"], 200);
        }
    }
    // Only the accepted call reached the backend, with its body written out whole.
    ASSERT_EQ(backend.request_count(), 1u);
    EXPECT_EQ(backend.requests()[0].body, nested(510));
}

// A gzip member of `size` zero bytes, about a thousandth of that on the wire.
std::string gzip_zeros(std::size_t size) {
    // The zeroed struct selects zlib's default allocators. 15 + 16 asks for the largest window
    // with a gzip header and trailer in place of the zlib ones.
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    const std::string block(1 << 20, '\0');
    std::string out;
    char buf[1 << 16];
    // Input goes in as whole 1 MiB blocks, so a size that is not a multiple is rounded up. 1 << 30
    // takes 1024 passes over the same block.
    for (std::size_t done = 0; done < size; done += block.size()) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        z.avail_in = static_cast<uInt>(block.size());
        // Only the last block finishes the stream: for 1 GiB that is the pass with `done` at 1023
        // MiB. Without Z_FINISH the gzip trailer would be missing.
        const int flush = done + block.size() >= size ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled buffer means deflate may hold more output, so it is called again.
        // Spare room means the block is used up and next_in may be set anew.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

TEST(HostileServers, BodiesStopAtTheirCaps) {
    Reply endless = Reply::text(std::string(64 * 1024, 'x'), "text/html; charset=GBK");
    endless.chunked = true;
    endless.body_repeat = 1'000'000;  // 64 GB
    Reply declared = Reply::text("x", "text/html; charset=GBK");
    // The body is a single byte under a declared length of 10^12. The failure must name the cap,
    // not the missing bytes.
    declared.content_length = 1'000'000'000'000ull;
    Reply bomb = Reply::text(gzip_zeros(std::size_t{1} << 30), "application/json");
    bomb.chunked = true;
    // The compression is a transfer coding, not a content coding, so it belongs to the framing of
    // the message. The cap must hold for the inflated size.
    bomb.transfer_coding = "gzip";
    struct Body {
        const char* what;
        // Points at the replies above, which outlive the loops, so the table does not copy the
        // compressed body.
        const Reply* reply;
    };
    const Body bodies[] = {{"endless", &endless}, {"declared 10^12", &declared}, {"gzip, chunked bomb", &bomb}};
    struct Cap {
        const char* road;
        std::string lead;  // the road's failure up to the HTTP client's text
        std::size_t cap;
    };
    // The quote and search roads stop at 1 MiB, the auth road at 4 MiB (4 * 1,048,576 =
    // 4,194,304).
    const Cap caps[] = {
        {"tencent", "腾讯行情请求失败: response body exceeds 1048576 bytes for url (", 1'048'576},
        {"sina", "新浪行情请求失败: response body exceeds 1048576 bytes for url (", 1'048'576},
        {"search", "eastmoney: response body exceeds 1048576 bytes for url (", 1'048'576},
        {"auth", "auth response read failed: ", 4'194'304},
    };
    const auto all = roads();
    for (const Cap& cap : caps) {
        // Names are compared as text, not as pointers. The result is dereferenced at once, so
        // every name in `caps` must exist in roads().
        const Road& road =
            *std::find_if(all.begin(), all.end(), [&](const Road& r) { return r.what == std::string(cap.road); });
        for (const Body& body : bodies) {
            SCOPED_TRACE(std::string(cap.road) + ", " + body.what);
            FakeHttpServer server;
            server.route_prefix(road.path, [&](const fk::FakeRequest&) { return *body.reply; });
            const InvokeRun run = call(road, server);
            ASSERT_FALSE(run.signalled) << run.err;
            EXPECT_EQ(run.exit_code, 1) << run.out.dump();
            const std::string text = failure_text(run);
            EXPECT_TRUE(text.starts_with(cap.lead)) << text;
            // The auth lead carries no number, so the cap is looked for separately on each road.
            EXPECT_NE(text.find("response body exceeds " + std::to_string(cap.cap) + " bytes"), std::string::npos)
                << text;
            // Stopped where it passed the cap: a few MB above the program's own size, never the body's.
            EXPECT_LT(run.peak_rss_kb, 160 * 1024) << "peak " << run.peak_rss_kb << " kB";
            // Printed on passing runs too, so the distance to the limit can be read from the log.
            std::printf("[ peak    ] %s, %s: %ld kB\n", cap.road, body.what, run.peak_rss_kb);
        }
    }
}

TEST(HostileServers, RedirectsOffTheHostAreRefusedUnfollowed) {
    FakeHttpServer other;
    // This server would answer any path, so a followed redirect would succeed and show up in the
    // connection count at the end.
    other.route_prefix("/", [](const fk::FakeRequest&) { return Reply::text("v_sh600519=\"\";", "text/html"); });
    struct Case {
        const char* what;
        std::string location;
        std::string refused;  // the target as named in the failure, and why
    };
    const Case cases[] = {
        {"another loopback port", other.base_url() + "/q=sh600519",
         "redirect to (" + other.base_url() + "/q=sh600519) refused: host other than 127.0.0.1:"},
        {"another host", "https://quotes.example.net/q=sh600519",
         "redirect to (https://quotes.example.net/q=sh600519) refused: host other than 127.0.0.1:"},
        {"another scheme", "ftp://127.0.0.1/q", "redirect to (ftp://127.0.0.1/q) refused: scheme ftp not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHttpServer server;
        Reply moved = Reply::bytes("", 302);
        moved.headers = {{"Location", c.location}};
        server.route_prefix("/q=", [&](const fk::FakeRequest&) { return moved; });
        const InvokeRun run = call(roads().front(), server);
        EXPECT_EQ(run.exit_code, 1);
        const std::string text = failure_text(run);
        // The failure names the URL first asked for; the redirect target appears only later in the
        // text, as the reason.
        EXPECT_TRUE(text.starts_with("腾讯行情请求失败: error sending request for url (" + server.base_url())) << text;
        EXPECT_NE(text.find(c.refused), std::string::npos) << text;
    }
    // Connections are counted, not requests, so even opening one to the other server would fail
    // the test.
    EXPECT_EQ(other.connections_accepted(), 0u);
}

TEST(HostileArguments, OversizedListIsRefusedBeforeAnyRequest) {
    FakeHttpServer server;
    Json assets = Json::array();
    // All entries are the same asset, yet the refusal reports 100000: this command counts the list
    // as given, duplicates included.
    for (int i = 0; i < 100'000; ++i) assets.push_back(fk::asset_key(fk::moutai()));
    const Json args{{"assets", assets}, {"source", "tencent"}};
    const InvokeRun run =
        invoke("fetch_asset_quotes", args.dump(), {{"TIDEWELL_ENDPOINT_TENCENT_QUOTE", server.base_url()}}, true);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, Json("证券数量过多: 100000 (一次最多500)"));
    Json codes = Json::array();
    // i % 1000 leaves 1000 distinct codes; i = 1000 gives sh600000 again. The refusal below
    // reports 1000, so this command counts after dropping duplicates.
    for (int i = 0; i < 100'000; ++i) codes.push_back("sh" + std::to_string(600000 + i % 1000));
    const InvokeRun plain = invoke("fetch_quotes", Json{{"codes", codes}, {"source", "tencent"}}.dump(),
                                   {{"TIDEWELL_ENDPOINT_TENCENT_QUOTE", server.base_url()}}, true);
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_EQ(plain.out, Json("证券数量过多: 1000 (一次最多500)"));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(HostileArguments, TraceIdCannotForgeLogLines) {
    FakeHttpServer server;
    server.route("/api/suggest/get", Reply::json(R"({"QuotationCodeTable":{"Data":[]}})"));
    // The id holds a line feed, a carriage return and the terminal sequence that clears the
    // screen.
    const Json args{{"args", {{"q", "maotai"}, {"traceId", "t1\nWARN market::search: forged\r\x1b[2J"}}}};
    const InvokeRun run =
        invoke("search_stocks", args.dump(),
               {{"TIDEWELL_ENDPOINT_EASTMONEY_SEARCH", server.base_url()}, {"TIDEWELL_LOG", "debug"}});
    EXPECT_EQ(run.exit_code, 0) << run.out.dump();
    EXPECT_EQ(run.err.find("\nWARN market::search: forged"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
    // The id must appear with its control characters written as escapes. This also keeps the two
    // checks above from passing on an empty log.
    EXPECT_NE(run.err.find("trace_id=t1\\nWARN market::search: forged\\r\\x1b[2J"), std::string::npos) << run.err;
}

}  // namespace
