#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests: routes by path, replies with fixed or computed content,
// optional delays, partial and chunked bodies, hangs, and a log of every request it received.
//
//   tw::test::FakeHttpServer srv;
//   srv.route("/api/qt/ulist.np/get", tw::test::Reply::json(R"({"rc":0})"));
//   srv.route("/slow", [](const tw::test::FakeRequest&) { auto r = tw::test::Reply::hang_up(); return r; });
//   auto url = srv.base_url() + "/api/qt/ulist.np/get";
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tw::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FakeRequest {
    std::size_t index = 0;       // position in the log
    std::size_t connection = 0;  // which accepted connection carried it (from 1)
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::string query;   // raw, without "?"
    HeaderList headers;  // values trimmed
    std::string head;    // request line and header lines exactly as received
    std::string body;
    std::chrono::steady_clock::time_point received_at;
    bool client_closed_early = false;  // the client closed the connection before the reply was complete
    bool reply_complete = false;

    std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
    int status = 200;
    HeaderList headers;
    std::string body;
    bool chunked = false;  // Transfer-Encoding: chunked, chunk_size bytes a chunk
    std::size_t chunk_size = 16 * 1024;
    std::string transfer_coding;                  // with chunked: codings before it ("gzip": "gzip, chunked")
    std::uint64_t body_repeat = 1;                // the body is sent this many times in a row
    std::optional<std::uint64_t> content_length;  // announced length (default: the body's); more than the body
                                                  // sends the body and then closes the connection
    bool omit_length = false;                     // no Content-Length: the body ends when the connection closes
    std::chrono::milliseconds delay_before_headers{0};
    std::chrono::milliseconds delay_before_body{0};
    std::size_t pause_at = 0;            // mid-body pause after this many body bytes ...
    std::chrono::milliseconds pause{0};  // ... of this length
    bool hang = false;                   // send nothing; wait until the client closes
    bool close_after = false;            // close the connection after this reply

    static Reply json(std::string body, int status = 200);
    static Reply text(std::string body, std::string content_type, int status = 200);
    static Reply bytes(std::string body, int status = 200);  // no Content-Type
    static Reply hang_up();
};

using Handler = std::function<Reply(const FakeRequest&)>;

class FakeHttpServer {
public:
    FakeHttpServer();  // listening on an ephemeral 127.0.0.1 port
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // Routes match the path exactly (query ignored); an unrouted path gets 404.
    void route(std::string path, Reply reply);
    void route(std::string path, Handler handler);
    // Paths that start with prefix and have no exact route; the longest matching prefix wins.
    void route_prefix(std::string prefix, Handler handler);

    std::uint16_t port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"

    std::vector<FakeRequest> requests() const;
    std::size_t request_count() const;
    std::size_t connections_accepted() const;
    // Waits until at least n requests have arrived.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
    // Waits until the client has closed the connection of request `index` before its reply was complete.
    bool wait_client_closed(std::size_t index, std::chrono::milliseconds timeout) const;

    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tw::test
