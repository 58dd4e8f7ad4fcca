#pragma once
// A route family: one folder under backend/ that registers its routes and brings its own schema steps. The
// families are listed once, in order, in families.cpp; their migrations are applied in that order.
#include <span>
#include <string_view>
#include <vector>

#include "backend/core/services.hpp"
#include "backend/http/route_table.hpp"
#include "backend/store/database.hpp"

namespace tw::backend {

struct Family {
    std::string_view name;
    std::vector<store::Migration> (*migrations)();
    void (*register_routes)(RouteTable& table, Services& services);
    // Every statement the family runs (each prepared on both engines by the backend's tests).
    std::span<const store::Query* const> queries;
};

// Every family, in order (the core's users and sessions first).
const std::vector<Family>& families();

// The migrations of every family, in order.
std::vector<store::Migration> all_migrations();

}  // namespace tw::backend
