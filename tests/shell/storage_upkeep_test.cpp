// The web view's storage log left by an earlier run is folded into its database before the pages open it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "shell/gtk/storage_upkeep.hpp"

namespace {

namespace fs = std::filesystem;

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

TEST(StorageUpkeep, ALogLeftByAnEarlierRunIsFoldedInAndEmptied) {
    const fs::path dir = fs::path(TIDEWELL_BUILD_DIR) / "storage-upkeep";
    fs::remove_all(dir);
    fs::create_directories(dir / "localstorage");
    const fs::path db_path = dir / "localstorage" / "tidewell_localhost_0.localstorage";
    const fs::path wal_path = db_path.string() + "-wal";

    // A run that wrote 200 items and never closed its database: the log holds them all.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(exec(db,
                   "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                   "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL);"
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
                   " INSERT INTO ItemTable SELECT 'cache:quote:' || i, randomblob(1000) FROM n;"),
              SQLITE_OK);
    const fs::path kept = dir / "kept";
    fs::create_directories(kept);
    fs::copy_file(db_path, kept / "db");
    fs::copy_file(wal_path, kept / "wal");
    sqlite3_close(db);
    fs::copy_file(kept / "db", db_path, fs::copy_options::overwrite_existing);
    fs::copy_file(kept / "wal", wal_path, fs::copy_options::overwrite_existing);
    ASSERT_GT(fs::file_size(wal_path), 200'000u);

    tw::shell::gtk::checkpoint_local_storage(dir.string());

    EXPECT_TRUE(!fs::exists(wal_path) || fs::file_size(wal_path) == 0);
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM ItemTable", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 200);
    sqlite3_finalize(count);
    sqlite3_close(db);
    // No database at all is no failure.
    tw::shell::gtk::checkpoint_local_storage((dir / "nothing-here").string());
}

}  // namespace
