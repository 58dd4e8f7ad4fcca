// The benchmarks' reference: a bare Beast handler answering one fixed body to every request, on its own threads.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <pthread.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace bare_asio = boost::asio;
// Awaits with this token hand back the error code as the first tuple element instead of throwing
// it, so accept() and serve() can end with a plain co_return.
inline constexpr auto bare_tuple = bare_asio::as_tuple(bare_asio::use_awaitable);

class BareServer {
public:
    // Port 0 lets the system choose a free port, which port() reads back. The acceptor listens
    // before the threads start, so early connections wait in its backlog.
    BareServer(std::string body, unsigned threads)
        : body_(std::move(body)), acceptor_(io_, {bare_asio::ip::make_address("127.0.0.1"), 0}) {
        // Queued before the threads start: io_.run() returns at once when there is no work, and
        // the pending accept is what keeps the threads in it.
        bare_asio::co_spawn(io_, accept(), bare_asio::detached);
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this] {
                pthread_setname_np(pthread_self(), "bare-server");
                io_.run();
            });
    }
    ~BareServer() {
        // The threads use the members, so they must have left run() before those are destroyed.
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    bare_asio::awaitable<void> accept() {
        for (;;) {
            // A strand per connection: connections run in parallel over the threads, while the
            // steps of one connection never overlap.
            auto [ec, socket] = co_await acceptor_.async_accept(bare_asio::make_strand(io_), bare_tuple);
            if (ec) co_return;
            bare_asio::co_spawn(socket.get_executor(), serve(std::move(socket)), bare_asio::detached);
        }
    }
    bare_asio::awaitable<void> serve(bare_asio::ip::tcp::socket socket) {
        boost::beast::tcp_stream stream(std::move(socket));
        // Kept across requests, since a read may already take in bytes of the next one.
        boost::beast::flat_buffer buffer;
        for (;;) {
            boost::beast::http::request<boost::beast::http::string_body> req;
            // Set anew for each request; it bounds the wait for the request and the writing of its
            // reply together.
            stream.expires_after(std::chrono::seconds(10));
            auto [ec, n] = co_await boost::beast::http::async_read(stream, buffer, req, bare_tuple);
            if (ec) co_return;
            boost::beast::http::response<boost::beast::http::string_body> res{boost::beast::http::status::ok,
                                                                              req.version()};
            res.set(boost::beast::http::field::content_type, "application/json");
            res.keep_alive(req.keep_alive());
            res.body() = body_;
            res.prepare_payload();
            auto [wec, w] = co_await boost::beast::http::async_write(stream, res, bare_tuple);
            if (wec || !res.keep_alive()) co_return;
        }
    }

    std::string body_;
    bare_asio::io_context io_;
    bare_asio::ip::tcp::acceptor acceptor_;
    std::vector<std::thread> threads_;
};

}  // namespace bench
