#pragma once
// The statements of the alerts family.
#include "backend/store/database.hpp"

namespace tw::backend::alerts::queries {

// Rules of a user in order of their ids. Columns (of every rule read): id, user, code, condition, target price,
// status, triggered at, triggered price, note, created at, updated at.
inline constexpr store::Query kList{"alerts.list", R"sql(
    SELECT id, user_id, code, condition, target_price, status, triggered_at, triggered_price, note, created_at,
        updated_at
    FROM alert_rules
    WHERE user_id = :u
    ORDER BY id)sql"};
inline constexpr store::Query kOne{"alerts.one", R"sql(
    SELECT id, user_id, code, condition, target_price, status, triggered_at, triggered_price, note, created_at,
        updated_at
    FROM alert_rules
    WHERE user_id = :u
        AND id = :i)sql"};

// Gives the new rule's id.
inline constexpr store::Query kCreate{"alerts.create", R"sql(
    INSERT INTO alert_rules (user_id, code, condition, target_price, status, note, created_at, updated_at)
    VALUES (:u, :c, :k, :p, 'enabled', :n, :a, :a2)
    RETURNING id)sql"};
inline constexpr store::Query kUpdate{"alerts.update", R"sql(
    UPDATE alert_rules
    SET condition = :c, target_price = :p, status = :s, note = :n, triggered_at = :t, triggered_price = :tp,
        updated_at = :a
    WHERE id = :i
        AND user_id = :u)sql"};
inline constexpr store::Query kDelete{"alerts.delete", R"sql(
    DELETE FROM alert_rules
    WHERE id = :i
        AND user_id = :u)sql"};
inline constexpr store::Query kReEnable{"alerts.re_enable", R"sql(
    UPDATE alert_rules
    SET status = 'enabled', triggered_at = NULL, triggered_price = NULL, updated_at = :a
    WHERE id = :i
        AND user_id = :u)sql"};
// The whole claim is this one statement: the database lets exactly one of concurrent claims change the row.
inline constexpr store::Query kClaim{"alerts.claim", R"sql(
    UPDATE alert_rules
    SET status = 'triggered', triggered_at = :t, triggered_price = :p, updated_at = :a
    WHERE id = :i
        AND status = 'enabled'
        AND user_id = :u)sql"};
// 1 when the rule is the user's (the assistant's alert facts ask).
inline constexpr store::Query kOwnRule{"alerts.own_rule", R"sql(
    SELECT COUNT(*)
    FROM alert_rules
    WHERE id = :i
        AND user_id = :u)sql"};

inline constexpr const store::Query* kAll[] = {&kList,   &kOne,      &kCreate, &kUpdate,
                                               &kDelete, &kReEnable, &kClaim,  &kOwnRule};

}  // namespace tw::backend::alerts::queries
