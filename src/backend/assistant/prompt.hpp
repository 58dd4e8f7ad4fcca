#pragma once
// What the assistant sends the model and what it lets through: the system prompt (the promise of an objective
// summary of public market information, never buy or sell advice, a target price or a return forecast, and the
// structured answer formats the chat view can show as cards), the user turn built from the question and what the
// client attached, and the rule that turns an answer breaking the promise into a blocked one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/model/model_client.hpp"
#include "util/json.hpp"

namespace tw::backend::assistant {

// The fixed content of a blocked answer.
extern const std::string_view kBlockedAnswer;

std::string_view system_prompt();

struct Question {
    std::string message;                       // trimmed, 1 to 200 UTF-16 code units
    std::optional<Json> stock;                 // {code, name, market, instrumentType}
    std::optional<Json> briefing;              // {day, slot}
    std::optional<std::string> briefing_text;  // the briefing's own text, when the reference names one of the user's
    Json market_data = Json::array();          // what the client collected, as it sent it
};

// Market data beyond this many bytes of JSON text is left out of the prompt, whole items at a time.
inline constexpr std::size_t kMaxMarketDataBytes = 96 * 1024;

std::vector<model::ChatTurn> chat_turns(const Question& question);

// True when the answer (or the part of it streamed so far) gives buy or sell advice, a target price or a return
// forecast.
bool breaks_promise(std::string_view answer);

// The length of a text in UTF-16 code units (the client counts a question so).
std::size_t utf16_length(std::string_view utf8);

}  // namespace tw::backend::assistant
