/*
 * Runs two one-shot commands on a database, one that posts a message to users and one that prints
 * event counts. Both take the same path: the arguments are read into name and value pairs and
 * checked, the database is opened and migrated, one piece of work runs on it, and it is closed
 * before the outcome is reported. Wrong arguments end with status 2 before the database is
 * touched, later failures with 1, success with 0.
 */
#include "commands.hpp"

#include <algorithm>
#include <cstdio>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend.hpp"
#include "backend/core/route_values.hpp"
#include "backend/messages/message_routes.hpp"
#include "backend/usage/usage_routes.hpp"

namespace tw::backend {

namespace {

// The values of the "--name value" pairs, by name (a later one wins); else why not.
std::expected<std::map<std::string, std::string, std::less<>>, std::string> read_options(
    int argc, char** argv, const std::vector<std::string_view>& names) {
    std::map<std::string, std::string, std::less<>> values;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Checked before the name is looked up, so an unknown name in last place is reported as
        // lacking a value, not as unknown.
        if (i + 1 >= argc) return std::unexpected(std::string(arg) + " needs a value");
        // The next argument is taken as the value even if it looks like a name: `--title --body x`
        // makes "--body" the title, then stops at x, which has no value after it.
        const std::string value = argv[++i];
        if (std::find(names.begin(), names.end(), arg) == names.end())
            return std::unexpected("unknown argument " + std::string(arg));
        values[std::string(arg)] = value;
    }
    return values;
}

// Says on stderr why `command` failed; the exit status 1.
int fail(const char* command, const std::string& why) {
    std::fprintf(stderr, "tidewell-backend %s: %s\n", command, why.c_str());
    return 1;
}

// The database at `location` with every family's migrations applied; nothing once fail() said why not.
std::unique_ptr<store::Database> open_migrated(const char* command, const std::string& location) {
    auto db = store::Database::open(location);
    if (!db) {
        fail(command, db.error());
        return nullptr;
    }
    // Applies to both commands, so even the counting one can change the schema of the database it
    // is pointed at.
    if (auto migrated = (*db)->migrate(all_migrations()); !migrated) {
        fail(command, "database migration failed: " + migrated.error().message);
        return nullptr;
    }
    // The pointer is moved out of the expected, since a unique_ptr cannot be copied.
    return std::move(*db);
}

}  // namespace

int message_command(int argc, char** argv) {
    auto usage = [](const std::string& why) {
        std::fprintf(stderr,
                     "tidewell-backend message: %s\n"
                     "usage: tidewell-backend message --database D --kind notice|group --title T --body B "
                     "[--link URL] [--user ID]\n",
                     why.c_str());
        return 2;
    };
    auto options = read_options(argc, argv, {"--database", "--kind", "--title", "--body", "--link", "--user"});
    if (!options) return usage(options.error());
    // Keeps an option that was not given apart from one that was: without --user, user_id stays
    // unset and the message goes to every user.
    auto option = [&](std::string_view name) -> std::optional<std::string> {
        auto it = options->find(name);
        if (it == options->end()) return std::nullopt;
        return it->second;
    };
    const std::string database = option("--database").value_or("");
    messages::NewMessage m;
    m.kind = option("--kind").value_or("");
    m.title = option("--title").value_or("");
    m.body = option("--body").value_or("");
    m.link_url = option("--link");
    m.user_id = option("--user");
    if (database.empty()) return usage("--database is required");
    if (m.kind != "notice" && m.kind != "group") return usage("--kind takes notice or group");
    if (m.title.empty() || m.body.empty()) return usage("--title and --body are required");
    if (m.link_url && !messages::is_web_url(*m.link_url)) return usage("--link takes an http or https URL");
    auto db = open_migrated("message", database);
    if (!db) return 1;
    auto work = [&](store::Sql& sql) { return messages::post_message(sql, m, system_now_ms()); };
    auto sent = db->write_now(work);
    // Closed before the result is looked at, so success and failure both pass through here.
    db->close();
    if (!sent) return fail("message", sent.error().message);
    // Zero is an error only for a named user; a message to everyone on a database without users
    // prints "sent to 0 users" and ends with 0.
    if (m.user_id && *sent == 0) return fail("message", "no user " + *m.user_id);
    std::printf("sent to %lld user%s\n", *sent, *sent == 1 ? "" : "s");
    return 0;
}

int analytics_command(int argc, char** argv) {
    auto usage = [](const std::string& why) {
        std::fprintf(stderr,
                     "tidewell-backend analytics: %s\nusage: tidewell-backend analytics --database D --since DAY\n",
                     why.c_str());
        return 2;
    };
    auto options = read_options(argc, argv, {"--database", "--since"});
    if (!options) return usage(options.error());
    // The lookup adds an empty value for a name not given, so a missing --database is caught by
    // the check below.
    const std::string database = (*options)["--database"];
    if (database.empty()) return usage("--database is required");
    auto start = china_day_start((*options)["--since"]);
    if (!start) return usage("--since takes a day YYYY-MM-DD");
    auto db = open_migrated("analytics", database);
    if (!db) return 1;
    auto work = [from = static_cast<long long>(*start)](store::Sql& sql) { return usage::event_counts(sql, from); };
    auto rows = db->run_now(work);
    db->close();
    if (!rows) return fail("analytics", rows.error().message);
    // One line per event name, a tab before its count; with no rows nothing is printed and the
    // status is still 0.
    for (const auto& [name, n] : *rows) std::printf("%s\t%lld\n", name.c_str(), n);
    return 0;
}

}  // namespace tw::backend
