// The reader of the model's event stream: the same events whatever the cuts and line ends, and the malformed
// streams a model server can send.
#include <gtest/gtest.h>

#include "backend/model/model_stream.hpp"
#include "fakes/fake_model.hpp"

namespace tw::test {
namespace {

using backend::model::StreamEvent;
using backend::model::StreamParser;
using Kind = StreamEvent::Kind;

// Feeds the body in slices of the given size and gathers the events in order. A body of 10 bytes
// with piece 4 goes in as 4, 4 and 2, since substr shortens the last slice. The size must not be
// 0, or the loop would not advance.
std::vector<StreamEvent> read_all(std::string_view body, std::size_t piece) {
    StreamParser p;
    std::vector<StreamEvent> out;
    for (std::size_t i = 0; i < body.size(); i += piece) {
        auto events = p.feed(body.substr(i, piece));
        out.insert(out.end(), events.begin(), events.end());
    }
    // Gives the event that no blank line has closed, as after a body ending in "data: [DONE]" and
    // a single line feed.
    auto rest = p.finish();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

TEST(ModelStream, SameEventsForEveryCutAndLineEnd) {
    // The line feed in the second piece is content and must come through, unlike the line ends
    // that separate events. Finish comes before Done.
    const std::vector<StreamEvent> want{
        {Kind::Delta, "上证指数"}, {Kind::Delta, " 收涨 0.5%\n"}, {Kind::Finish, "stop"}, {Kind::Done, ""}};
    for (bool crlf : {false, true}) {
        const std::string body = model_stream_body(ModelScript{{"上证指数", " 收涨 0.5%\n"}, crlf});
        // Runs from single bytes up to the whole body at once, so every position is a cut for some
        // size, also inside a character or between CR and LF.
        for (std::size_t piece = 1; piece <= body.size(); ++piece)
            ASSERT_EQ(read_all(body, piece), want) << "crlf " << crlf << " piece " << piece;
    }
    // Bare CR line ends, split between the CR and nothing after it.
    std::string cr = model_stream_body(ModelScript{{"上证指数", " 收涨 0.5%\n"}});
    // The blank line after an event becomes CR CR, which has to read as two line ends and not as
    // one.
    for (auto& c : cr)
        if (c == '\n') c = '\r';
    // (the JSON escapes "\n" inside the piece as backslash-n, so only line ends changed)
    for (std::size_t piece = 1; piece <= cr.size(); ++piece) ASSERT_EQ(read_all(cr, piece), want) << piece;
}

TEST(ModelStream, EventsOfMalformedAndUnusualStreams) {
    struct Case {
        const char* name;
        std::string body;
        // Compared with kind and text together, so the error messages are fixed word for word; an
        // empty list means the stream gives no event at all.
        std::vector<StreamEvent> want;
    };
    // The deep case holds 600 opening brackets that are never closed, yet it must be reported as
    // nesting and not as broken JSON, so the depth has to be noticed before the missing ends are.
    const std::vector<Case> cases{
        {"comments, other fields and an empty event are skipped",
         ": keep-alive\n\nevent: message\nid: 7\nretry: 10\ndata: "
         "{\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n\n\n",
         {{Kind::Delta, "a"}}},
        {"data lines of one event are joined by a line feed",
         "data: {\"choices\":\ndata: [{\"delta\":{\"content\":\"b\"}}]}\n\n",
         {{Kind::Delta, "b"}}},
        {"no blank after the colon", "data:[DONE]\n\n", {{Kind::Done, ""}}},
        {"the last event without its blank line is read at the end", "data: [DONE]\n", {{Kind::Done, ""}}},
        {"an error object",
         "data: {\"error\":{\"message\":\"rate limit\",\"type\":\"x\"}}\n\n",
         {{Kind::Error, "rate limit"}}},
        {"an error text", "data: {\"error\":\"overloaded\"}\n\n", {{Kind::Error, "overloaded"}}},
        {"not JSON", "data: {oops\n\n", {{Kind::Invalid, "event is not a JSON object"}}},
        {"a JSON list", "data: [1]\n\n", {{Kind::Invalid, "event is not a JSON object"}}},
        {"content of the wrong type",
         "data: {\"choices\":[{\"delta\":{\"content\":5}}]}\n\n",
         {{Kind::Invalid, "delta content is not text"}}},
        {"choices not a list", "data: {\"choices\":{}}\n\n", {{Kind::Invalid, "choices is not a list"}}},
        {"a usage chunk and an empty delta give nothing",
         "data: {\"choices\":[],\"usage\":{\"total_tokens\":3}}\n\ndata: "
         "{\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n\n",
         {}},
        {"role and null content give nothing",
         "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":null}}]}\n\n",
         {}},
        {"too deep", "data: " + std::string(600, '[') + "\n\n", {{Kind::Invalid, "event nested too deeply"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_all(c.body, c.body.size()), c.want) << c.name;
}

TEST(ModelStream, AnOverlongEventIsRefusedAndTheStreamGoesOn) {
    // Ten bytes over the limit in the value alone, so the case holds whether or not the field name
    // is counted.
    const std::string big(StreamParser::kMaxEventBytes + 10, 'x');
    const std::string tail = "data: [DONE]\n\n";
    // In the first body the overlong line is the event's only one; in the second a short data line
    // comes before it, so the parser already holds part of the event it must refuse.
    for (const std::string& body : {"data: " + big + "\n\n" + tail, "data: a\ndata: " + big + "\n\n" + tail}) {
        // Slices of 4096 bytes let the event grow past the limit over several feeds, while the
        // whole body passes it within one.
        for (std::size_t piece : {std::size_t{4096}, body.size()}) {
            auto events = read_all(body, piece);
            // One refusal for the whole event, however many slices it came in, and then the event
            // after it, read as usual.
            ASSERT_EQ(events.size(), 2u) << piece;
            EXPECT_EQ(events[0].kind, Kind::Invalid);
            EXPECT_EQ(events[1].kind, Kind::Done);
        }
    }
}

}  // namespace
}  // namespace tw::test
