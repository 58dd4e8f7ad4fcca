// The model's event stream. The first byte picks the piece size the rest is fed in; the events must be the same as
// when the whole body is fed at once, and every text handed on is valid UTF-8.
#include <string>
#include <vector>

#include "backend/assistant/prompt.hpp"
#include "backend/model/model_stream.hpp"
#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "util/text.hpp"

TIDEWELL_FUZZ_TARGET(model_stream) {
    using namespace tw;
    using backend::model::StreamEvent;
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view body = fuzz::as_text(data + 1, size - 1);

    auto read = [&](std::size_t step) {
        backend::model::StreamParser parser;
        std::vector<StreamEvent> events;
        for (std::size_t i = 0; i < body.size(); i += step) {
            auto got = parser.feed(body.substr(i, step));
            events.insert(events.end(), got.begin(), got.end());
        }
        auto rest = parser.finish();
        events.insert(events.end(), rest.begin(), rest.end());
        return events;
    };
    const auto whole = read(body.size() == 0 ? 1 : body.size());
    fuzz::require(read(piece) == whole, "the events do not depend on where the body is cut");
    std::string answer;
    for (const auto& ev : whole) {
        fuzz::require(!util::utf8_error(ev.text), "event texts are valid UTF-8");
        if (ev.kind == StreamEvent::Kind::Delta) {
            fuzz::require(!ev.text.empty(), "a delta is never empty");
            answer += ev.text;
        }
    }
    (void)backend::assistant::breaks_promise(answer);
    fuzz::require(backend::assistant::utf16_length(answer) <= answer.size(),
                  "UTF-16 length is at most the byte length");
    return 0;
}
