#pragma once
// The statements of the assistant: the questions, the history and the briefings.
#include "backend/store/database.hpp"

namespace tw::backend::assistant::queries {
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
inline constexpr store::Query kStoreBriefing{"ai.store_briefing", R"sql(
    INSERT INTO ai_briefings (user_id, day, slot, slot_order, title, points, content, sources, created_ms)
    VALUES (:u, :d, :s, :o, :t, :p, :c, :r, :m)
    ON CONFLICT (user_id, day, slot) DO NOTHING)sql"};
// Users whose briefing of a slot is written or skipped, or that a writer holds (a claim older than the lease is
// taken to be of a writer that stopped): the signed-in users but these are due.
inline constexpr store::Query kSlotTaken{"ai.slot_taken", R"sql(
    SELECT user_id
    FROM ai_briefings
    WHERE day = :d
        AND slot = :s
    UNION
    SELECT user_id
    FROM ai_briefing_claims
    WHERE day = :d2
        AND slot = :s2
        AND (done = 1 OR claimed_ms >= :l))sql"};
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

inline constexpr const store::Query* kAll[] = {&kMessageTime,      &kHistory,        &kHistoryBefore,   &kLockUser,
                                               &kQuestionsBetween, &kQuestionsOfDay, &kForgetQuestions, &kAsk,
                                               &kBriefings,        &kStoreBriefing,  &kSlotTaken,       &kClaimBriefing,
                                               &kEndClaim,         &kForgetClaims,   &kSlotBriefing};

}  // namespace tw::backend::assistant::queries
