#pragma once
// Upkeep of the web view's local storage on disk. WebKit keeps its storage databases in write-ahead-log mode; once a
// value over 1 KiB has been overwritten or removed, a read transaction of its own stays open and the log is never
// checkpointed for the rest of the run (the page keeps its values within 1 KiB for this reason), and a log left by a
// run that did not close the database is carried into the next one.
#include <string>

namespace tw::shell::gtk {

// Folds the write-ahead log of every local-storage database under `data_dir`/localstorage into its database and
// empties it. Call before any web view exists; a database another process holds is left as it is.
void checkpoint_local_storage(const std::string& data_dir);

}  // namespace tw::shell::gtk
