#pragma once
// The reader of a streamed chat completion: the "text/event-stream" body of POST {URL}/chat/completions with
// "stream": true, fed as its bytes arrive, cut anywhere. Lines end with CR LF, LF or CR; an event is its "data:"
// lines joined by LF and ends at a blank line; comment lines (":") and other fields are skipped. Each event's data
// is one JSON chunk {"choices": [{"delta": {"content"}, "finish_reason"}]}, an in-stream {"error": {...}}, or the
// end mark "[DONE]".
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw::backend::model {

struct StreamEvent {
    enum class Kind {
        Delta,    // text: the answer's next piece (never empty)
        Finish,   // text: the finish_reason ("stop", "length", ...)
        Done,     // the "[DONE]" mark
        Error,    // text: the model server's message (valid UTF-8)
        Invalid,  // text: why the event could not be read
    };
    Kind kind;
    std::string text;

    bool operator==(const StreamEvent&) const = default;
};

class StreamParser {
public:
    // One event's data may hold at most this many bytes; a longer one is Invalid and the rest of it skipped.
    static constexpr std::size_t kMaxEventBytes = 1 << 20;

    // The events completed by these bytes, in order.
    std::vector<StreamEvent> feed(std::string_view bytes);
    // The body ended: an event still open without its blank line is read too (servers that end the body with a
    // single line feed after the last event).
    std::vector<StreamEvent> finish();

private:
    void line(std::string_view text, std::vector<StreamEvent>& out);
    void dispatch(std::vector<StreamEvent>& out);

    std::string partial_;    // a line not yet ended
    bool after_cr_ = false;  // the last byte fed was CR: an LF next belongs to that line end
    std::string data_;       // the open event's data lines
    bool has_data_ = false;
    bool overlong_ = false;  // the open event passed kMaxEventBytes
};

// The events of one event's data text (exposed for the tests).
void read_event_data(std::string_view data, std::vector<StreamEvent>& out);

}  // namespace tw::backend::model
