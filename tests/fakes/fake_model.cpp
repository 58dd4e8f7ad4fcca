/*
 * Turns a script into the complete text of a streamed chat completion and hands it to the fake
 * HTTP server as fixed content. Because the whole stream is one string built up front, pauses and
 * announced lengths set on the Reply count bytes of the finished event text.
 */
#include "fakes/fake_model.hpp"

#include "util/json.hpp"
#include "util/json_dump.hpp"

namespace tw::test {

namespace {

std::string chunk(const Json& delta, const Json& finish) {
    Json c = Json::object();
    c["id"] = "chatcmpl-test";
    c["object"] = "chat.completion.chunk";
    c["created"] = 1797000000;
    c["model"] = "fake";
    Json choice = Json::object();
    choice["index"] = 0;
    choice["delta"] = delta;
    choice["finish_reason"] = finish;
    c["choices"] = Json::array({choice});
    return util::dump_json(c);
}

}  // namespace

std::string model_stream_body(const ModelScript& script) {
    const std::string eol = script.crlf ? "\r\n" : "\n";
    std::string out;
    // The second eol is the blank line that ends an event in the event-stream format.
    auto event = [&](const std::string& data) { out += "data: " + data + eol + eol; };
    event(chunk(Json{{"role", "assistant"}, {"content", ""}}, nullptr));
    for (const auto& piece : script.pieces) event(chunk(Json{{"content", piece}}, nullptr));
    // An empty finish leaves this chunk out, so the stream ends without a finish reason.
    if (!script.finish.empty()) event(chunk(Json::object(), script.finish));
    if (script.done_mark) event("[DONE]");
    return out;
}

Reply model_reply(const ModelScript& script) { return Reply::text(model_stream_body(script), "text/event-stream"); }

FakeModel::FakeModel() { answer(model_reply(ModelScript{{"你好"}})); }

void FakeModel::answer(Reply reply) { server_.route("/v1/chat/completions", std::move(reply)); }

void FakeModel::answer(Handler handler) { server_.route("/v1/chat/completions", std::move(handler)); }

std::string FakeModel::base_url() const { return server_.base_url() + "/v1"; }

}  // namespace tw::test
