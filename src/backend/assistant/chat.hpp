#pragma once
// POST /ai/chat {message, briefing, market_data, stock}: the question goes to the model with our system prompt and
// the answer comes back as a stream of "data:" events: {"delta"} for each piece as it arrives, then one completion
// {"done": true, "id", "status": "done" | "blocked", "content"} once the question and the answer are stored, or
// one {"error", "message"} event. The client going away ends the model's request. A follow-up on a briefing
// ({day, slot} of one of the user's briefings) goes with that briefing's title and points; a reference to a
// briefing the user does not have is left out.
//
// Error events: AI_NOT_CONFIGURED "AI 服务未配置", AI_MODEL_UNAVAILABLE, AI_MODEL_TIMEOUT, AI_STREAM_INTERRUPTED,
// AI_EMPTY_ANSWER and the storage codes. Refused before the stream: 400 AI_MESSAGE_EMPTY, AI_MESSAGE_TOO_LONG,
// INVALID_REQUEST; 429 AI_RATE_LIMITED and AI_DAILY_LIMIT.
#include <vector>

#include "backend/core/services.hpp"
#include "backend/http/route_table.hpp"
#include "backend/store/database.hpp"

namespace tw::backend::assistant {

inline constexpr std::size_t kMaxQuestionUnits = 200;

std::vector<store::Migration> chat_migrations();
void register_chat_routes(RouteTable& table, Services& services);

}  // namespace tw::backend::assistant
