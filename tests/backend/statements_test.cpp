// Every statement of every family prepares on a freshly migrated database of each engine: a statement that is not
// SQL, or names a table or column the schema lacks, fails here before any route runs it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "backend/core/family.hpp"
#include "backend_harness.hpp"

namespace tw::test {
namespace {

using backend::store::Sql;

class Statements : public BackendTest {};

TEST_P(Statements, EveryFamilysStatementsPrepare) {
    auto& db = backend().database();
    std::set<std::string> names;
    for (const auto& family : backend::families()) {
        for (const backend::store::Query* query : family.queries) {
            EXPECT_TRUE(names.insert(query->name).second) << "two statements are named " << query->name;
            auto prepare = [query](Sql& sql) { soci::statement st = (sql.session.prepare << query->text); };
            auto prepared = db.run_now(prepare);
            EXPECT_TRUE(prepared.has_value())
                << family.name << ": " << query->name << ": " << (prepared ? "" : prepared.error().message);
        }
    }
    EXPECT_FALSE(names.empty());
}

INSTANTIATE_TEST_SUITE_P(Engines, Statements, testing::Values(EngineKind::Sqlite, EngineKind::Postgres), engine_label);

}  // namespace
}  // namespace tw::test
