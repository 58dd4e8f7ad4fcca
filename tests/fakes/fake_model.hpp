#pragma once
// A language model on loopback: answers POST {base}/v1/chat/completions with the streamed chat completions format
// (role chunk, one chunk per piece, the finish chunk, "data: [DONE]"), served through the fake HTTP server so that
// a test can cut it at every byte, pause it, fail it with a status or break the connection.
#include <string>
#include <vector>

#include "fakes/fake_http_server.hpp"

namespace tw::test {

struct ModelScript {
    std::vector<std::string> pieces;
    bool crlf = false;      // CR LF line ends instead of LF
    bool done_mark = true;  // end with "data: [DONE]"
    std::string finish = "stop";
};

// The event-stream body of a streamed answer.
std::string model_stream_body(const ModelScript& script);

// A 200 text/event-stream reply of the script.
Reply model_reply(const ModelScript& script);

class FakeModel {
public:
    FakeModel();
    // Every request to the completions path gets this reply (set before or between questions).
    void answer(Reply reply);
    void answer(Handler handler);
    // "http://127.0.0.1:PORT/v1"
    std::string base_url() const;
    FakeHttpServer& server() { return server_; }

private:
    FakeHttpServer server_;
};

}  // namespace tw::test
