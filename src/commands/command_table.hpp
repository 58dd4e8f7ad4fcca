#pragma once
// The command table. Each feature registers its commands: the name, the argument readers in order (the first
// failure answers the call) and the body. The table reads the arguments, runs the body on the calling (main)
// thread, as a coroutine on the runtime's worker pool or on its blocking pool, and answers exactly once: the body's
// value or failure (a text or a JSON object), or "内部错误: ..." when the body throws.
#include <concepts>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "commands/args.hpp"
#include "net/runtime.hpp"
#include "util/json.hpp"

namespace tw::commands {

using Result = std::expected<Json, Json>;
template <class T>
using Task = boost::asio::awaitable<T>;
// Receives the one answer of a call; may be called from any thread.
using Answer = std::function<void(Result)>;

// An inline body's answer and what it does once the answer is given (closing the window that waits for it).
struct AnswerThen {
    AnswerThen(Result r, std::function<void()> after = {}) : result(std::move(r)), then(std::move(after)) {}
    Result result;
    std::function<void()> then;
};

// "内部错误: {what}" for the exception being handled.
std::string failure_text(std::exception_ptr e);

namespace detail {

template <class R, class C>
using read_value_t = typename std::invoke_result_t<const R&, const C&>::value_type;

// The readers' values in order; the first failure stops the reading.
template <class C, class... R>
std::expected<std::tuple<read_value_t<R, C>...>, std::string> read_all(const C& call, const std::tuple<R...>& readers) {
    std::optional<std::string> error;
    auto one = [&]<class Reader>(const Reader& reader) {
        std::optional<read_value_t<Reader, C>> out;
        if (error) return out;
        auto r = reader(call);
        if (r) out.emplace(std::move(*r));
        else error = std::move(r.error());
        return out;
    };
    // Braced initialisation runs the readers left to right.
    auto values = std::apply([&](const auto&... r) { return std::tuple{one(r)...}; }, readers);
    if (error) return std::unexpected(std::move(*error));
    return std::apply([](auto&... v) { return std::tuple<read_value_t<R, C>...>{std::move(*v)...}; }, values);
}

inline Result failed(std::string text) { return std::unexpected(Json(std::move(text))); }

template <class C, class Body, class... R>
AnswerThen run_inline(const Body& body, const std::tuple<R...>& readers, const C& call) {
    try {
        auto values = read_all(call, readers);
        if (!values) return failed(std::move(values.error()));
        return std::apply(body, std::move(*values));
    } catch (...) {
        return failed(failure_text(std::current_exception()));
    }
}

template <class C, class Body, class... R>
Task<void> run_task(Body body, std::tuple<R...> readers, C call, Answer answer) {
    Result result;
    try {
        auto values = read_all(call, readers);
        if (!values) result = failed(std::move(values.error()));
        else result = co_await std::apply(body, std::move(*values));
    } catch (...) {
        result = failed(failure_text(std::current_exception()));
    }
    answer(std::move(result));
}

}  // namespace detail

// The readers of one command, waiting for its body. Each run_* gives the handler a table takes.
template <class... R>
class Readers {
public:
    explicit Readers(R... readers) : readers_(std::move(readers)...) {}

    // body(values...) -> Result or AnswerThen, on the calling thread.
    template <class Body>
    auto run_inline(Body body) && {
        return [body = std::move(body), readers = std::move(readers_)]<class C>(C call, Answer answer) {
            AnswerThen done = detail::run_inline(body, readers, call);
            answer(std::move(done.result));
            if (done.then) done.then();
        };
    }

    // body(values...) -> Task<Result>, a coroutine on the worker pool; the arguments are read there too.
    template <class Body>
    auto run_task(net::Runtime& runtime, Body body) && {
        return [&runtime, body = std::move(body), readers = std::move(readers_)]<class C>(C call, Answer answer) {
            boost::asio::co_spawn(runtime.executor(), detail::run_task(body, readers, std::move(call), std::move(answer)),
                                  boost::asio::detached);
        };
    }

    // body(values...) -> Result, on the blocking pool (slow system calls); the arguments are read there too.
    template <class Body>
    auto run_blocking(net::Runtime& runtime, Body body) && {
        return [&runtime, body = std::move(body), readers = std::move(readers_)]<class C>(C call, Answer answer) {
            boost::asio::post(runtime.blocking_executor(),
                              [body, readers, call = std::move(call), answer = std::move(answer)] {
                                  answer(std::move(detail::run_inline(body, readers, call).result));
                              });
        };
    }

private:
    std::tuple<R...> readers_;
};

// The readers of a command, in the order they run.
template <class... R>
Readers<R...> reading(R... readers) {
    return Readers<R...>(std::move(readers)...);
}

// Commands by name. C is the call type: Call, or a type derived from it that carries more of the caller (the
// shell's native calls carry the application and the window).
template <class C>
class BasicCommandTable {
public:
    using Handler = std::function<void(C, Answer)>;

    // One handler per name; a second registration of a name is a programming error.
    void add(std::string name, Handler handler) {
        if (handlers_.contains(name)) throw std::logic_error("command registered twice: " + name);
        names_.push_back(name);
        handlers_.emplace(std::move(name), std::move(handler));
    }

    bool contains(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }

    // The names in registration order.
    const std::vector<std::string>& names() const { return names_; }

    // Runs the command `call.command`: answered exactly once, now or later. False when no command has that name;
    // nothing is answered then.
    bool dispatch(C call, Answer answer) const {
        const auto it = handlers_.find(call.command);
        if (it == handlers_.end()) return false;
        it->second(std::move(call), std::move(answer));
        return true;
    }

private:
    std::map<std::string, Handler, std::less<>> handlers_;
    std::vector<std::string> names_;
};

using CommandTable = BasicCommandTable<Call>;

}  // namespace tw::commands
