/*
 * Cuts a server-sent event stream into lines and events and turns the JSON of each event into
 * typed StreamEvents. feed accepts pieces split at any byte and keeps an unfinished line in
 * partial_; line gathers data fields in data_, and a blank line makes dispatch pass them to
 * read_event_data. The members carry state from one call to the next, so a parser serves a single
 * stream, fed in order, with finish called after the last piece. Malformed input comes out as an
 * Invalid event.
 */
#include "backend/model/model_stream.hpp"

#include "util/json.hpp"
#include "util/json_depth.hpp"
#include "util/text.hpp"

namespace tw::backend::model {

namespace {

// The line must begin with the name and a colon. Just one space is dropped, so "data:  x" gives "
// x".
std::string_view field_value(std::string_view line, std::string_view name) {
    std::string_view value = line.substr(name.size() + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return value;
}

}  // namespace

// One event can add two entries, a Delta and then a Finish, or none at all.
void read_event_data(std::string_view data, std::vector<StreamEvent>& out) {
    using Kind = StreamEvent::Kind;
    // The end mark is not JSON, so it has to be caught before parsing.
    if (data == "[DONE]") {
        out.push_back({Kind::Done, {}});
        return;
    }
    // Checked on the raw text, before the parser builds a nested value from it.
    if (util::json_too_deep(data)) {
        out.push_back({Kind::Invalid, "event nested too deeply"});
        return;
    }
    // The last argument turns exceptions off; a syntax error gives a discarded value instead.
    Json event = Json::parse(data.begin(), data.end(), nullptr, false);
    if (event.is_discarded() || !event.is_object()) {
        out.push_back({Kind::Invalid, "event is not a JSON object"});
        return;
    }
    // Looked at before the choices, so an error wins over any text in the same event. An "error"
    // of null counts as none.
    if (auto error = event.find("error"); error != event.end() && !error->is_null()) {
        std::string message = "model error";
        if (error->is_string())
            message = error->get<std::string>();
        else if (error->is_object())
            if (auto m = error->find("message"); m != error->end() && m->is_string()) message = m->get<std::string>();
        out.push_back({Kind::Error, util::sanitize_utf8(message)});
        return;
    }
    auto choices = event.find("choices");
    if (choices == event.end() || choices->is_null()) return;  // a usage or keep-alive chunk
    if (!choices->is_array()) {
        out.push_back({Kind::Invalid, "choices is not a list"});
        return;
    }
    // One answer is asked for; the first choice is it.
    if (choices->empty()) return;
    const Json& choice = choices->front();
    if (!choice.is_object()) {
        out.push_back({Kind::Invalid, "choice is not an object"});
        return;
    }
    if (auto delta = choice.find("delta"); delta != choice.end() && delta->is_object()) {
        if (auto content = delta->find("content"); content != delta->end()) {
            if (content->is_string()) {
                auto text = content->get<std::string>();
                // Empty text adds no event, so a chunk that only announces the role passes
                // silently.
                if (!text.empty()) out.push_back({Kind::Delta, std::move(text)});
            } else if (!content->is_null()) {
                out.push_back({Kind::Invalid, "delta content is not text"});
                return;
            }
        }
    }
    // Comes after the delta, so text in the closing chunk is delivered before the finish reason.
    if (auto reason = choice.find("finish_reason"); reason != choice.end() && reason->is_string())
        out.push_back({Kind::Finish, reason->get<std::string>()});
}

// Ends one event and clears its state for the next. A blank line with nothing gathered adds no
// event.
void StreamParser::dispatch(std::vector<StreamEvent>& out) {
    if (overlong_)
        out.push_back({StreamEvent::Kind::Invalid, "event too large"});
    else if (has_data_)
        read_event_data(data_, out);
    data_.clear();
    has_data_ = false;
    overlong_ = false;
}

void StreamParser::line(std::string_view text, std::vector<StreamEvent>& out) {
    if (text.empty()) {
        dispatch(out);
        return;
    }
    if (text.front() == ':') return;  // a comment
    // A bare "data" is a field with an empty value; a longer name such as "database:" does not
    // match.
    if (text == "data" || text.starts_with("data:")) {
        // Once an event is too large, its remaining data is skipped until the blank line that
        // reports it.
        if (overlong_) return;
        const std::string_view value = text == "data" ? std::string_view{} : field_value(text, "data");
        // The extra 1 leaves room for the newline that joins data lines.
        if (data_.size() + value.size() + 1 > kMaxEventBytes) {
            overlong_ = true;
            data_.clear();
            return;
        }
        // "data: a" followed by "data: b" gives "a\nb". has_data_ is kept apart from data_ because
        // a data field may be empty.
        if (has_data_) data_ += '\n';
        data_ += value;
        has_data_ = true;
    }
    // event:, id:, retry: and unknown fields carry nothing the answer needs.
}

std::vector<StreamEvent> StreamParser::feed(std::string_view bytes) {
    std::vector<StreamEvent> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\n' && c != '\r') continue;
        // If "data: x\r" ends one piece and "\n" opens the next, taking that LF as a blank line
        // would dispatch the event too early.
        if (c == '\n' && after_cr_ && i == start && partial_.empty()) {
            // The LF of a CR LF whose CR ended the previous piece.
            after_cr_ = false;
            start = i + 1;
            continue;
        }
        after_cr_ = false;
        // A line that lies wholly within this piece is read in place; only one split across pieces
        // is joined in partial_.
        if (partial_.empty()) {
            line(bytes.substr(start, i - start), out);
        } else {
            partial_.append(bytes.substr(start, i - start));
            line(partial_, out);
            partial_.clear();
        }
        if (c == '\r') {
            if (i + 1 < bytes.size()) {
                // Steps over the LF of a CR LF so that the pair ends one line, not two.
                if (bytes[i + 1] == '\n') ++i;
            } else {
                after_cr_ = true;
            }
        }
        start = i + 1;
    }
    if (start < bytes.size()) {
        after_cr_ = false;
        const auto rest = bytes.substr(start);
        if (partial_.size() + rest.size() > kMaxEventBytes) {
            // A line that never ends: the event it belongs to is refused.
            overlong_ = true;
            // While overlong_ is set and partial_ is the lone colon, later pieces without a line
            // end add nothing, so the buffer stops growing.
            data_.clear();
            partial_.clear();
            partial_.push_back(':');  // the rest of the line is skipped as a comment would be
        } else if (!(partial_.size() == 1 && partial_[0] == ':' && overlong_)) {
            partial_.append(rest);
        }
    }
    return out;
}

// Treats the end of the stream as both a line end and a blank line, so a final "data: [DONE]"
// without a newline still counts.
std::vector<StreamEvent> StreamParser::finish() {
    std::vector<StreamEvent> out;
    if (!partial_.empty()) {
        line(partial_, out);
        partial_.clear();
    }
    if (has_data_ || overlong_) dispatch(out);
    return out;
}

}  // namespace tw::backend::model
