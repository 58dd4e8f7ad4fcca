/*
 * Holds each statement as a named constant, so the code that runs it passes only the values.
 * Values are given in the order in which the placeholders appear, which makes the order of columns
 * and placeholders part of the contract with the callers. kAll gathers the statements for the
 * family's registration.
 */
#pragma once
// The statements of the assistant's notes family: chat messages, alert facts, marks and the watchlist snapshot.
#include "backend/store/database.hpp"

namespace tw::backend::ai::queries {

// Chat messages. kInsertMessage gives the new id; kMessage's columns: id, user, role, kind, content, status, time.
inline constexpr store::Query kInsertMessage{"ai.insert_message", R"sql(
    INSERT INTO ai_chat_messages (user_id, role, kind, content, status, created_ms)
    VALUES (:u, :r, :k, :c, :s, :t)
    RETURNING id)sql"};
// Matching on the user as well as the id keeps one user from reading another's message.
inline constexpr store::Query kMessage{"ai.message", R"sql(
    SELECT id, user_id, role, kind, content, status, created_ms
    FROM ai_chat_messages
    WHERE id = :i
        AND user_id = :u)sql"};

// Alert facts.
inline constexpr store::Query kFactMessage{"ai.fact_message", R"sql(
    SELECT message_id
    FROM ai_alert_facts
    WHERE user_id = :u
        AND rule_id = :r
        AND triggered_at = :t)sql"};
// There is no conflict clause, so a hit stored twice fails on the primary key; post_facts looks it
// up with kFactMessage first.
inline constexpr store::Query kInsertFact{"ai.insert_fact", R"sql(
    INSERT INTO ai_alert_facts (user_id, rule_id, triggered_at, code, name, market, condition, target_price,
        actual_price, change_percent, rule_created_at, message_id, created_ms)
    VALUES (:u, :r, :t, :c, :n, :m, :k, :tp, :ap, :cp, :rc, :mi, :cm))sql"};

// The watchlist the assistant sees.
inline constexpr store::Query kClearCodes{"ai.clear_codes", R"sql(
    DELETE FROM ai_watchlist_codes
    WHERE user_id = :u)sql"};
inline constexpr store::Query kAddCode{"ai.add_code", R"sql(
    INSERT INTO ai_watchlist_codes (user_id, code, position)
    VALUES (:u, :c, :p))sql"};
// Keeps one row per user: a later snapshot overwrites both the time and the flag.
inline constexpr store::Query kSnapshot{"ai.snapshot", R"sql(
    INSERT INTO ai_watchlist_snapshots (user_id, updated_ms, user_added_stock)
    VALUES (:u, :t, :a)
    ON CONFLICT (user_id) DO UPDATE
    SET updated_ms = excluded.updated_ms, user_added_stock = excluded.user_added_stock)sql"};

// Marks.
inline constexpr store::Query kAckDisclaimer{"ai.ack_disclaimer", R"sql(
    INSERT INTO ai_disclaimer_acks (user_id, acked_ms)
    VALUES (:u, :t)
    ON CONFLICT (user_id) DO NOTHING)sql"};
// The first read time stays when the same briefing is marked again.
inline constexpr store::Query kReadBriefing{"ai.read_briefing", R"sql(
    INSERT INTO ai_briefing_reads (user_id, day, slot, read_ms)
    VALUES (:u, :d, :s, :t)
    ON CONFLICT (user_id, day, slot) DO NOTHING)sql"};
// Every code some user holds (the anomaly notices are made for these).
inline constexpr store::Query kHeldCodes{"ai.held_codes", R"sql(
    SELECT DISTINCT code
    FROM ai_watchlist_codes
    ORDER BY code)sql"};
inline constexpr store::Query kHolders{"ai.holders", R"sql(
    SELECT user_id
    FROM ai_watchlist_codes
    WHERE code = :c
    ORDER BY user_id)sql"};
// The limit applies after sorting by position, so a short list holds the user's first codes.
inline constexpr store::Query kUserCodes{"ai.user_codes", R"sql(
    SELECT code
    FROM ai_watchlist_codes
    WHERE user_id = :u
    ORDER BY position
    LIMIT :n)sql"};

// The list is kept by hand: a statement added above must be added here too, or the family is
// registered without it.
inline constexpr const store::Query* kAll[] = {&kInsertMessage, &kMessage,   &kFactMessage, &kInsertFact,
                                               &kClearCodes,    &kAddCode,   &kSnapshot,    &kAckDisclaimer,
                                               &kReadBriefing,  &kHeldCodes, &kHolders,     &kUserCodes};

}  // namespace tw::backend::ai::queries
