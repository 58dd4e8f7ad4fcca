/*
 * Goes through the local-storage directory and gives each database that has a log beside it a
 * short-lived SQLite connection: open, read, checkpoint, close. A database that will not open is
 * passed over, and a checkpoint's result is only logged, so neither stops the loop.
 */
#include "shell/gtk/storage_upkeep.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include "util/diag.hpp"
#include "util/fmt.hpp"

namespace tw::shell::gtk {

void checkpoint_local_storage(const std::string& data_dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // With `ec` given, a missing directory yields an empty range, so a first run does nothing
    // here.
    for (const auto& entry : fs::directory_iterator(fs::path(data_dir) / "localstorage", ec)) {
        const auto& path = entry.path();
        if (path.extension() != ".localstorage" || !fs::exists(path.string() + "-wal", ec)) continue;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 100);
            // The database is read first: only then does the connection know that it keeps a log.
            sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
            int logged = 0, folded = 0;
            const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logged, &folded);
            diag::event(diag::Level::Debug, "shell::storage",
                        tw::util::fmt("checkpointed {}: {} of {} log frames ({})", path.filename().string(), folded,
                                      logged, sqlite3_errstr(rc)));
        }
        // Outside the `if` because SQLite usually hands back a handle even when opening fails;
        // closing null does nothing.
        sqlite3_close(db);
    }
}

}  // namespace tw::shell::gtk
