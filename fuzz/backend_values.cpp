// The backend's readers of request text: path ids, paging marks, days, message links (each line of the input), and
// the `ids` list of a mark-read body (the whole input as JSON).
#include <set>
#include <string>

#include "backend/core/route_values.hpp"
#include "backend/messages/message_routes.hpp"
#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "util/json.hpp"

// Feeds the same input to two kinds of reader. First it is cut into lines and each line goes to
// all the text readers, whose accepted values are turned back into text or read again to prove
// nothing was lost. Then the whole input is parsed as JSON and read as an id list. Refused values
// are simply passed over.
TIDEWELL_FUZZ_TARGET(backend_values) {
    using namespace tw;
    const std::string_view input = fuzz::as_text(data, size);
    std::size_t start = 0;
    // With <= the empty line after a final newline is tried too, and empty input still gives one
    // empty line.
    while (start <= input.size()) {
        const std::size_t eol = std::min(input.find('\n', start), input.size());
        const std::string_view line = input.substr(start, eol - start);
        start = eol + 1;
        if (auto id = backend::parse_id(line)) {
            // 2^53 - 1 is the largest integer up to which a double holds every whole number
            // exactly.
            fuzz::require(*id >= 1 && *id <= (1LL << 53) - 1, "an id is a positive safe integer");
            // Rules out other spellings: "007" read as 7 would print as "7" and fail here.
            fuzz::require(std::to_string(*id) == line, "an id is read only from its own decimal text");
        }
        if (auto mark = backend::parse_page_mark(line)) {
            auto again = backend::parse_page_mark(backend::page_mark_text(mark->created_ms, mark->id));
            fuzz::require(again && again->created_ms == mark->created_ms && again->id == mark->id,
                          "a paging mark reads back from its text");
        }
        if (auto day = backend::china_day_start(line))
            fuzz::require(backend::china_day(*day) == line, "a day's start lies on that day");
        (void)backend::messages::is_web_url(std::string(line));
    }
    Json body = Json::parse(input, nullptr, false);
    if (!body.is_discarded()) {
        // A bare array is accepted as the list as well. contains() comes first because [] on a
        // mutable object would insert a missing key.
        const Json* ids = body.is_object() && body.contains("ids") ? &body["ids"] : &body;
        if (auto list = backend::read_ids(ids, 500)) {
            // A set drops repeats, so a list of 3, 3 would give sizes 1 and 2 and fail. Its first
            // element is also the smallest, which lets one comparison cover every id.
            std::set<long long> seen(list->begin(), list->end());
            fuzz::require(seen.size() == list->size(), "ids are distinct");
            fuzz::require(list->empty() || *seen.begin() >= 1, "ids are positive");
        }
    }
    return 0;
}
