#pragma once
// The statements of the assistant's families.
#include "backend/store/database.hpp"

namespace tw::backend::ai::queries {

// Chat messages. kInsertMessage gives the new id; kMessage's columns: id, user, role, kind, content, status, time.
inline constexpr store::Query kInsertMessage{"ai.insert_message", R"sql(
    INSERT INTO ai_chat_messages (user_id, role, kind, content, status, created_ms)
    VALUES (:u, :r, :k, :c, :s, :t)
    RETURNING id)sql"};
inline constexpr store::Query kMessage{"ai.message", R"sql(
    SELECT id, user_id, role, kind, content, status, created_ms
    FROM ai_chat_messages
    WHERE id = :i
        AND user_id = :u)sql"};
inline constexpr store::Query kMessageTime{"ai.message_time", R"sql(
    SELECT created_ms
    FROM ai_chat_messages
    WHERE id = :i
        AND user_id = :u)sql"};
// History pages, newest first. Columns: id, role, content, status, time.
inline constexpr store::Query kHistory{"ai.history", R"sql(
    SELECT id, role, content, status, created_ms
    FROM ai_chat_messages
    WHERE user_id = :u
    ORDER BY created_ms DESC, id DESC
    LIMIT :n)sql"};
inline constexpr store::Query kHistoryBefore{"ai.history_before", R"sql(
    SELECT id, role, content, status, created_ms
    FROM ai_chat_messages
    WHERE user_id = :u
        AND (created_ms < :c OR (created_ms = :c2 AND id < :i))
    ORDER BY created_ms DESC, id DESC
    LIMIT :n)sql"};

// Questions and their limits. kLockUser changes nothing: it locks the user's row to the transaction.
inline constexpr store::Query kLockUser{"ai.lock_user", R"sql(
    UPDATE users
    SET last_active_at = last_active_at
    WHERE id = :u)sql"};
inline constexpr store::Query kQuestionsBetween{"ai.questions_between", R"sql(
    SELECT COUNT(*)
    FROM ai_questions
    WHERE user_id = :u
        AND asked_ms > :m
        AND asked_ms <= :n)sql"};
inline constexpr store::Query kQuestionsOfDay{"ai.questions_of_day", R"sql(
    SELECT COUNT(*)
    FROM ai_questions
    WHERE user_id = :u
        AND asked_ms >= :d
        AND asked_ms < :e)sql"};
inline constexpr store::Query kForgetQuestions{"ai.forget_questions", R"sql(
    DELETE FROM ai_questions
    WHERE user_id = :u
        AND asked_ms < :o)sql"};
inline constexpr store::Query kAsk{"ai.ask", R"sql(
    INSERT INTO ai_questions (user_id, asked_ms)
    VALUES (:u, :m))sql"};

// Alert facts.
inline constexpr store::Query kFactMessage{"ai.fact_message", R"sql(
    SELECT message_id
    FROM ai_alert_facts
    WHERE user_id = :u
        AND rule_id = :r
        AND triggered_at = :t)sql"};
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
inline constexpr store::Query kReadBriefing{"ai.read_briefing", R"sql(
    INSERT INTO ai_briefing_reads (user_id, day, slot, read_ms)
    VALUES (:u, :d, :s, :t)
    ON CONFLICT (user_id, day, slot) DO NOTHING)sql"};

// Briefings. kBriefings' columns: slot, title, points, content, sources, read (0 or 1).
inline constexpr store::Query kBriefings{"ai.briefings", R"sql(
    SELECT b.slot, b.title, b.points, b.content, b.sources, CASE WHEN r.user_id IS NULL THEN 0 ELSE 1 END
    FROM ai_briefings b
    LEFT
    JOIN ai_briefing_reads r ON r.user_id = b.user_id
        AND r.day = b.day
        AND r.slot = b.slot
    WHERE b.user_id = :u
        AND b.day = :d
    ORDER BY b.slot_order)sql"};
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
inline constexpr store::Query kUserCodes{"ai.user_codes", R"sql(
    SELECT code
    FROM ai_watchlist_codes
    WHERE user_id = :u
    ORDER BY position
    LIMIT :n)sql"};
inline constexpr store::Query kStoreBriefing{"ai.store_briefing", R"sql(
    INSERT INTO ai_briefings (user_id, day, slot, slot_order, title, points, content, sources, created_ms)
    VALUES (:u, :d, :s, :o, :t, :p, :c, :r, :m)
    ON CONFLICT (user_id, day, slot) DO NOTHING)sql"};
// Users signed in whose briefing of a slot is neither written nor skipped, and that no writer holds (a claim
// older than the lease is taken to be of a writer that stopped).
inline constexpr store::Query kBriefingDue{"ai.briefing_due", R"sql(
    SELECT DISTINCT s.user_id
    FROM sessions s
    WHERE s.end_reason IS NULL
        AND s.expires_at > :n
        AND NOT EXISTS (SELECT 1 FROM ai_briefings b WHERE b.user_id = s.user_id AND b.day = :d AND b.slot = :s)
        AND NOT EXISTS (
            SELECT 1
            FROM ai_briefing_claims c
            WHERE c.user_id = s.user_id
                AND c.day = :d2
                AND c.slot = :s2
                AND (c.done = 1 OR c.claimed_ms >= :l))
    ORDER BY s.user_id)sql"};
// Takes a user's briefing of a slot for this writer: 1 when it is its own, 0 when another writer holds it or it is
// done.
inline constexpr store::Query kClaimBriefing{"ai.claim_briefing", R"sql(
    INSERT INTO ai_briefing_claims (user_id, day, slot, claimed_ms, done)
    VALUES (:u, :d, :s, :t, 0)
    ON CONFLICT (user_id, day, slot) DO UPDATE
    SET claimed_ms = excluded.claimed_ms
    WHERE ai_briefing_claims.done = 0
        AND ai_briefing_claims.claimed_ms < :l)sql"};
// The briefing of a slot is written or skipped.
inline constexpr store::Query kEndClaim{"ai.end_briefing_claim", R"sql(
    UPDATE ai_briefing_claims
    SET done = 1
    WHERE user_id = :u
        AND day = :d
        AND slot = :s)sql"};
inline constexpr store::Query kForgetClaims{"ai.forget_briefing_claims", R"sql(
    DELETE FROM ai_briefing_claims
    WHERE day < :d)sql"};
// The briefing a follow-up question names. Columns: title, points.
inline constexpr store::Query kSlotBriefing{"ai.briefing_of_slot", R"sql(
    SELECT title, points
    FROM ai_briefings
    WHERE user_id = :u
        AND day = :d
        AND slot = :s)sql"};

inline constexpr const store::Query* kAll[] = {
    &kInsertMessage,    &kMessage,        &kMessageTime,     &kHistory,       &kHistoryBefore, &kLockUser,
    &kQuestionsBetween, &kQuestionsOfDay, &kForgetQuestions, &kAsk,           &kFactMessage,   &kInsertFact,
    &kClearCodes,       &kAddCode,        &kSnapshot,        &kAckDisclaimer, &kReadBriefing,  &kBriefings,
    &kHeldCodes,        &kHolders,        &kUserCodes,       &kStoreBriefing, &kBriefingDue,   &kClaimBriefing,
    &kEndClaim,         &kForgetClaims,   &kSlotBriefing};

}  // namespace tw::backend::ai::queries
