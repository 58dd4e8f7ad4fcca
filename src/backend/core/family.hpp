#pragma once
// A route family: one folder under backend/ that registers its routes and brings its own schema steps. The
// families are listed once, in order, in families.cpp (families() in backend.hpp); their migrations are applied in
// that order.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/core/services.hpp"
#include "backend/http/route_table.hpp"
#include "backend/store/database.hpp"

namespace tw::backend {

// A step that creates `table` with an integer key `id` the database gives (each engine writes it its own way),
// `columns` after it (their text closes the table's parenthesis), then runs `then`; `postgres_then`, when given, runs
// instead of `then` on PostgreSQL.
store::Migration keyed_table(std::string id, std::string_view table, std::string_view columns,
                             std::vector<std::string> then, std::vector<std::string> postgres_then = {});

// "CREATE TABLE <table> ( user_id ...<columns>": a table of a user's rows, which go with the user's account
// (`columns` closes the table's parenthesis).
std::string user_table(std::string_view table, std::string_view columns);
// The same with the user as the key: a table of one row per user.
std::string user_row_table(std::string_view table, std::string_view columns);

struct Family {
    // Every part is required: a family's statements are what the backend's tests prepare on both engines.
    Family(std::string_view family_name, std::function<std::vector<store::Migration>()> family_migrations,
           std::function<void(RouteTable& table, Services& services)> family_routes,
           std::span<const store::Query* const> family_queries)
        : name(family_name),
          migrations(std::move(family_migrations)),
          register_routes(std::move(family_routes)),
          queries(family_queries) {}

    std::string_view name;
    std::function<std::vector<store::Migration>()> migrations;
    std::function<void(RouteTable& table, Services& services)> register_routes;
    // Every statement the family runs (each prepared on both engines by the backend's tests).
    std::span<const store::Query* const> queries;
};

// A part of a family (a file of its folder): its schema steps and its routes, either of them none.
struct FamilyPart {
    std::vector<store::Migration> (*migrations)() = nullptr;
    void (*register_routes)(RouteTable& table, Services& services) = nullptr;
};

// A family made of parts: their steps, then their routes, each in the order of the parts.
Family family_of(std::string_view name, std::vector<FamilyPart> parts, std::span<const store::Query* const> queries);

}  // namespace tw::backend
