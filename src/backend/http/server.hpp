#pragma once
// The backend's HTTP/1.1 server on Boost.Beast: one coroutine per connection on its own strand, keep-alive, a
// deadline on reading each request (one of its own for the header, a minimum rate for the body) and on writing its
// reply, a cap on connections in all and per client address, the client address behind trusted proxies, the body cap of
// the request's route (checked on the announced length and while the body arrives; the refusal is read by the client
// before the connection closes), a request framed by any transfer coding but a lone `chunked` refused, "Expect:
// 100-continue", the origin check of pages, streamed replies, and a graceful stop that lets running requests finish and
// closes idle connections. Under pressure (three quarters of the connection ceiling or more) the header and body
// limits tighten; at the ceiling the connections that have not finished their request are shed, slowest first,
// before an idle kept-alive one is closed.
#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "backend/http/route_table.hpp"

namespace boost::asio {
class io_context;
}

namespace tw::backend {

struct ServerOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: the system picks one
    unsigned threads = 1;
    std::string base_path = "/api";
    // How long a connection may wait for a request (an idle keep-alive connection is closed after it), and how long
    // a request may take from its first byte until its header and body are in.
    std::chrono::milliseconds read_timeout{10'000};
    // From a request's first byte until its header is in.
    std::chrono::milliseconds header_timeout{5'000};
    // A body must arrive at this many bytes a second at least (0: any rate), after a grace from its start.
    std::uint64_t min_body_rate = 1024;
    std::chrono::milliseconds body_grace{3'000};
    // Under pressure: the header's limit (for a new connection, from its start), and the body's grace.
    std::chrono::milliseconds pressed_header_timeout{1'000};
    std::chrono::milliseconds pressed_body_grace{1'000};
    std::chrono::milliseconds write_timeout{30'000};
    std::size_t header_limit = 16 * 1024;
    // After a refusal that ends the connection, the rest of the request is read and dropped for at most this long
    // and this many bytes, so that the client reads the refusal instead of a reset.
    std::chrono::milliseconds drain_timeout{2'000};
    std::size_t drain_limit = 1024 * 1024;
    // The process's limit of open files is raised at start to this (at most to the hard limit; 0 leaves it as it
    // is), and the connection ceiling kept below it with room for the process's other files.
    std::uint64_t open_files = std::numeric_limits<std::uint64_t>::max();
    // The connection ceiling. When every connection is taken, room is made for a new one by shedding the slowest of
    // those that have not finished their request, else by closing the one idle longest; else it is refused.
    std::size_t max_connections = 50'000;
    // Connections open at once from one client address (0: no cap); more from it are refused. A trusted proxy's
    // connections are not capped.
    std::size_t max_connections_per_address = 64;
    // Addresses of the reverse proxies in front of the server. Only on their connections is a request's client
    // address read from X-Forwarded-For: the rightmost address there that is not itself a trusted proxy. Anyone
    // else's X-Forwarded-For is ignored.
    std::vector<std::string> trusted_proxies;
    // Pages allowed to call the routes from a browser (the Origin header); a request with any other Origin is
    // refused. Requests without an Origin (the program's own account proxy, other servers) are served.
    std::vector<std::string> allowed_origins{"tidewell://localhost"};
};

class HttpServer {
public:
    HttpServer(const RouteTable& routes, ServerOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds, listens and starts the server's threads.
    std::expected<void, std::string> start();
    // The bound address and port (after start).
    std::string address() const;
    std::uint16_t port() const;
    // Connections currently open.
    std::size_t connections() const;
    // The connection ceiling in force (after start): `max_connections` within the open-file limit.
    std::size_t max_connections() const;

    // Stops accepting, closes idle connections, lets running requests finish (their replies close the
    // connection) for at most `grace`, then stops the threads. Safe to call more than once.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(10'000));

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tw::backend
