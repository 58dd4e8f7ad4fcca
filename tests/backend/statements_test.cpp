// Every statement of every family prepares on a freshly migrated database of each engine: a statement that is not
// SQL, or names a table or column the schema lacks, fails here before any route runs it.
#include <gtest/gtest.h>

#include <map>
#include <regex>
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

// A family that lists no statements would have none of them prepared above.
TEST(Statements, EveryFamilyListsItsStatements) {
    for (const auto& family : backend::families()) EXPECT_FALSE(family.queries.empty()) << family.name;
}

// The assistant's two families (its notes, and its chat and briefings) share their tables.
std::string folder_of(std::string_view family) { return family == "ai_chat" ? "ai" : std::string(family); }

// A family reads another family's tables only through that family's functions; every family may read core's.
TEST(Statements, EachFamilyNamesOnlyItsOwnTablesAndCores) {
    const std::regex create(R"(CREATE TABLE (?:IF NOT EXISTS )?(\w+))");
    std::map<std::string, std::string> owner;
    for (const auto& family : backend::families()) {
        for (const auto& migration : family.migrations()) {
            for (const auto* texts : {&migration.statements, &migration.postgres}) {
                for (const auto& text : *texts) {
                    for (std::sregex_iterator m(text.begin(), text.end(), create), end; m != end; ++m)
                        owner.emplace((*m)[1].str(), folder_of(family.name));
                }
            }
        }
    }
    ASSERT_EQ(owner["alert_rules"], "alerts");
    const std::regex word(R"(\b[a-z_]+\b)");
    for (const auto& family : backend::families()) {
        for (const backend::store::Query* query : family.queries) {
            const std::string text = query->text;
            for (std::sregex_iterator m(text.begin(), text.end(), word), end; m != end; ++m) {
                auto found = owner.find(m->str());
                if (found == owner.end() || found->second == folder_of(family.name) || found->second == "core")
                    continue;
                ADD_FAILURE() << family.name << ": " << query->name << " names " << found->first << " of "
                              << found->second;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Statements, testing::Values(EngineKind::Sqlite, EngineKind::Postgres), engine_label);

}  // namespace
}  // namespace tw::test
