#pragma once
// The statements of the alerts family.
#include "backend/store/database.hpp"

namespace tw::backend::alerts::queries {

// Rules of a user in order of their ids. Columns (of every rule read): id, user, code, condition, target price,
// status, triggered at, triggered price, note, created at, updated at.
inline constexpr store::Query kList{
    "alerts.list",
    "SELECT id, user_id, code, condition, target_price, status, triggered_at, triggered_price, note,"
    " created_at, updated_at FROM alert_rules WHERE user_id = :u ORDER BY id"};
inline constexpr store::Query kListEnabled{
    "alerts.list_enabled",
    "SELECT id, user_id, code, condition, target_price, status, triggered_at, triggered_price, note,"
    " created_at, updated_at FROM alert_rules WHERE user_id = :u AND status = 'enabled' ORDER BY id"};
inline constexpr store::Query kOne{
    "alerts.one",
    "SELECT id, user_id, code, condition, target_price, status, triggered_at, triggered_price, note,"
    " created_at, updated_at FROM alert_rules WHERE user_id = :u AND id = :i"};

// Gives the new rule's id.
inline constexpr store::Query kCreate{
    "alerts.create",
    "INSERT INTO alert_rules (user_id, code, condition, target_price, status, note, created_at, updated_at)"
    " VALUES (:u, :c, :k, :p, 'enabled', :n, :a, :a2) RETURNING id"};
inline constexpr store::Query kUpdate{
    "alerts.update",
    "UPDATE alert_rules SET condition = :c, target_price = :p, status = :s, note = :n, triggered_at = :t,"
    " triggered_price = :tp, updated_at = :a WHERE id = :i AND user_id = :u"};
inline constexpr store::Query kDelete{"alerts.delete", "DELETE FROM alert_rules WHERE id = :i AND user_id = :u"};
inline constexpr store::Query kReEnable{"alerts.re_enable",
                                        "UPDATE alert_rules SET status = 'enabled', triggered_at = NULL,"
                                        " triggered_price = NULL, updated_at = :a WHERE id = :i AND user_id = :u"};
// The whole claim is this one statement: the database lets exactly one of concurrent claims change the row.
inline constexpr store::Query kClaim{
    "alerts.claim",
    "UPDATE alert_rules SET status = 'triggered', triggered_at = :t, triggered_price = :p, updated_at = :a"
    " WHERE id = :i AND status = 'enabled' AND user_id = :u"};
// 1 when the rule is the user's (the assistant's alert facts ask).
inline constexpr store::Query kOwnRule{"alerts.own_rule",
                                       "SELECT COUNT(*) FROM alert_rules WHERE id = :i AND user_id = :u"};

inline constexpr const store::Query* kAll[] = {&kList,   &kListEnabled, &kOne,   &kCreate, &kUpdate,
                                               &kDelete, &kReEnable,    &kClaim, &kOwnRule};

}  // namespace tw::backend::alerts::queries
