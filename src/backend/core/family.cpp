/*
 * Folds the parts of a route family into one Family whose two functions walk the parts when they
 * are called, not when the family is built. It also writes the CREATE TABLE text that schema steps
 * begin with, per engine where the key differs.
 */
#include "backend/core/family.hpp"

namespace tw::backend {

Family family_of(std::string_view name, std::vector<FamilyPart> parts, std::span<const store::Query* const> queries) {
    // Both lambdas keep their own copy of the parts, since the Family that holds them outlives
    // this call.
    auto migrations = [parts] {
        std::vector<store::Migration> out;
        for (const auto& p : parts)
            if (p.migrations)
                for (auto& m : p.migrations()) out.push_back(std::move(m));
        return out;
    };
    auto register_routes = [parts](RouteTable& table, Services& services) {
        for (const auto& p : parts)
            if (p.register_routes) p.register_routes(table, services);
    };
    return Family{name, std::move(migrations), std::move(register_routes), queries};
}

namespace {

// The comma before the columns is written here, so the columns "n INTEGER)" give "... ON DELETE
// CASCADE,n INTEGER)"; an empty text would leave broken SQL.
std::string table_of_users(std::string_view table, std::string_view user_column, std::string_view columns) {
    return "CREATE TABLE " + std::string(table) + " ( user_id TEXT " + std::string(user_column) +
           " REFERENCES users(id) ON DELETE CASCADE," + std::string(columns);
}

}  // namespace

std::string user_table(std::string_view table, std::string_view columns) {
    return table_of_users(table, "NOT NULL", columns);
}

std::string user_row_table(std::string_view table, std::string_view columns) {
    return table_of_users(table, "PRIMARY KEY", columns);
}

store::Migration keyed_table(std::string id, std::string_view table, std::string_view columns,
                             std::vector<std::string> then, std::vector<std::string> postgres_then) {
    auto create = [&](std::string_view key) {
        return "CREATE TABLE " + std::string(table) + " (" + std::string(key) + "," + std::string(columns);
    };
    // Copied before the loops below move the strings out of `then`; later, PostgreSQL would get
    // emptied statements.
    if (postgres_then.empty()) postgres_then = then;
    store::Migration m{
        std::move(id), {create("id INTEGER PRIMARY KEY AUTOINCREMENT")}, {create("id BIGSERIAL PRIMARY KEY")}};
    for (auto& s : then) m.statements.push_back(std::move(s));
    for (auto& s : postgres_then) m.postgres.push_back(std::move(s));
    return m;
}

}  // namespace tw::backend
