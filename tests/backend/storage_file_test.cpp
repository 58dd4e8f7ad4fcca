// The SQLite file as an operator can get it wrong: a mistyped path (the subcommands and the server make no new,
// empty database unless asked), the file deleted or replaced under a running server (writes answer 503 instead
// of going into a file that is no longer the database), and a file the server may not write (it refuses to start).
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <tuple>

#include "backend_command.hpp"
#include "backend_harness.hpp"
#include "backend_process.hpp"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

class StorageFile : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tidewell-storage-file-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        folder_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    fs::path folder_;
};

// A path with no file behind it: the subcommands and the server without --create fail and make nothing; the
// server with --create makes the database, which the subcommands then use.
TEST_F(StorageFile, AMissingFileIsMadeOnlyWhenAsked) {
    const fs::path file = folder_ / "tidewel.sqlite";
    const std::string database = "sqlite:" + file.string();
    const std::vector<std::vector<std::string>> commands = {
        {"message", "--database", database, "--kind", "notice", "--title", "t", "--body", "b"},
        {"analytics", "--database", database, "--since", "2026-01-01"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        const auto r = run_backend_command(args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out.find("sent to"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(file));
    }
    {
        ProcessOptions refuse;
        refuse.create = false;
        BackendProcess server(database, refuse);
        EXPECT_FALSE(server.running());
        EXPECT_NE(server.output().find("no database file"), std::string::npos) << server.output();
        EXPECT_NE(server.output().find("--create"), std::string::npos) << server.output();
        EXPECT_NE(server.stop(SIGTERM), 0);
        EXPECT_FALSE(fs::exists(file));
    }
    {
        BackendProcess server(database);  // --create
        ASSERT_TRUE(server.running()) << server.output();
        server.stop(SIGTERM);
    }
    EXPECT_TRUE(fs::exists(file));
    const auto sent = run_backend_command(commands[0]);
    EXPECT_EQ(sent.status, 0);
    EXPECT_EQ(sent.out, "sent to 0 users\n");
    EXPECT_EQ(run_backend_command(commands[1]).status, 0);
}

// A file the server may not write: it refuses to start and says why, rather than answer 500 to every write.
TEST_F(StorageFile, AFileThatCannotBeWrittenIsRefusedAtStart) {
    const fs::path file = folder_ / "backend.sqlite";
    const std::string database = "sqlite:" + file.string();
    {
        BackendProcess setup(database);
        ASSERT_TRUE(setup.running()) << setup.output();
        setup.stop(SIGTERM);
    }
    ProcessOptions options;
    options.create = false;
    if (::geteuid() == 0) {
        // Root writes any file: the server runs as a user who may read the file and make files beside it only.
        options.user = "nobody";
        fs::permissions(folder_, fs::perms::all);
        fs::permissions(
            file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    } else {
        fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    BackendProcess server(database, options);
    EXPECT_FALSE(server.running());
    EXPECT_NE(server.output().find("cannot be written"), std::string::npos) << server.output();
    EXPECT_NE(server.stop(SIGTERM), 0);
}

// The file deleted, or replaced by another, under the running server: writes are refused with 503 from then on,
// and none is acknowledged.
class MovedFile : public BackendTest {};

TEST_P(MovedFile, WritesAreRefusedOnceTheFileIsNoLongerAtItsPath) {
    const fs::path file = database_.substr(7);
    const Json list = Json::array(
        {Json{{"market", "sh"}, {"symbol", "600519"}, {"code", "600519"}, {"pinned", false}, {"order", 0}}});
    const Json body{{"codes", list}, {"updated_at", nullptr}, {"schema_version", 2}};
    struct Case {
        const char* name;
        void (*move)(const fs::path& file);
    };
    const Case cases[] = {
        {"deleted", [](const fs::path& f) { fs::remove(f); }},
        {"replaced",
         [](const fs::path& f) {
             const fs::path copy = f.string() + ".copy";
             fs::copy_file(f, copy);
             fs::rename(copy, f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stop();
        std::error_code ec;
        fs::remove(file, ec);
        fs::remove(file.string() + "-wal", ec);
        fs::remove(file.string() + "-shm", ec);
        start();
        const auto token = sign_in("13800000001");
        ASSERT_EQ(call("PUT", "/api/watchlist", body, token).status, 200);
        c.move(file);
        // An account route names its own 5xx code.
        const std::tuple<const char*, const char*, const char*> writes[] = {
            {"PUT", "/api/watchlist", "STORAGE_UNAVAILABLE"}, {"POST", "/api/auth/activity", "AUTH_INTERNAL_ERROR"}};
        for (const auto& [method, target, code] : writes) {
            const auto r = call(method, target, std::string(method) == "PUT" ? body : Json::object(), token);
            expect_error(r, 503, code);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sqlite, MovedFile, testing::Values(EngineKind::Sqlite), engine_label);

}  // namespace
}  // namespace tw::test
