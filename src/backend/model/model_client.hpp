#pragma once
// The language model behind the assistant: a server of the OpenAI-compatible chat completions interface, asked
// with "stream": true at {URL}/chat/completions through the program's HTTP client. The answer's pieces are handed
// on as they arrive. Deadlines: the reply's head within `head_timeout`, every later piece within `gap_timeout` of
// the one before (a model that stalls mid-answer is ended), the whole answer within `total_timeout`; the body is
// capped. The key goes only into the Authorization header, never into a log or an error text.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"

namespace tw::backend::model {

struct ModelSettings {
    std::string url;   // the interface's base, e.g. "http://127.0.0.1:8000/v1"; empty: no model
    std::string name;  // the "model" field
    std::string key;   // bearer key; empty: none sent
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds head_timeout{30'000};
    std::chrono::milliseconds gap_timeout{30'000};
    std::chrono::milliseconds total_timeout{180'000};
    std::size_t max_body_bytes = 16 * 1024 * 1024;
    std::size_t max_answer_bytes = 256 * 1024;

    bool configured() const { return !url.empty() && !name.empty(); }
};

// TIDEWELL_MODEL_URL, TIDEWELL_MODEL and TIDEWELL_MODEL_KEY.
ModelSettings settings_from_environment();

struct ChatTurn {
    std::string role;  // "system", "user" or "assistant"
    std::string content;
};

enum class ModelErrorKind {
    Request,    // no reply: the server cannot be reached, or it refused the connection
    Status,     // a reply status other than 2xx
    Timeout,    // no reply head within head_timeout, or the whole answer past total_timeout
    Stalled,    // no piece within gap_timeout of the one before
    Cut,        // the stream ended or broke before its end mark
    Invalid,    // a piece that is not a chat completion chunk, or the answer passed its cap
    Refused,    // the model server sent an error inside the stream
    Cancelled,  // the caller stopped the answer
};

struct ModelError {
    ModelErrorKind kind = ModelErrorKind::Request;
    int status = 0;
    std::string detail;  // ASCII or UTF-8, without the key
};

struct ModelAnswer {
    std::string content;
    std::string finish_reason;
};

// Called with each piece of the answer; false stops the answer (the request is ended at once).
using DeltaSink = std::function<boost::asio::awaitable<bool>(std::string_view)>;

class ChatModel {
public:
    virtual ~ChatModel() = default;
    virtual boost::asio::awaitable<std::expected<ModelAnswer, ModelError>> stream(std::vector<ChatTurn> turns,
                                                                                  DeltaSink on_delta) = 0;
};

class ModelClient final : public ChatModel {
public:
    static std::expected<std::unique_ptr<ModelClient>, std::string> create(ModelSettings settings);

    boost::asio::awaitable<std::expected<ModelAnswer, ModelError>> stream(std::vector<ChatTurn> turns,
                                                                          DeltaSink on_delta) override;

    const ModelSettings& settings() const { return settings_; }
    // The request body sent for these turns.
    std::string request_body(const std::vector<ChatTurn>& turns) const;

private:
    ModelClient(ModelSettings settings, net::HttpClient client)
        : settings_(std::move(settings)), client_(std::move(client)) {}
    ModelSettings settings_;
    net::HttpClient client_;
};

}  // namespace tw::backend::model
