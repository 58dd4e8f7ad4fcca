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
        if (r)
            out.emplace(std::move(*r));
        else
            error = std::move(r.error());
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
        if (!values)
            result = failed(std::move(values.error()));
        else
            result = co_await std::apply(body, std::move(*values));
    } catch (...) {
        result = failed(failure_text(std::current_exception()));
    }
    answer(std::move(result));
}

}  // namespace detail

namespace detail {

// An argument named by its key alone; its reader follows from the body's parameter in that place.
struct Key {
    std::string_view name;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class M>
struct call_operator_params;
template <class R, class C, class... P>
struct call_operator_params<R (C::*)(P...)> {
    using type = std::tuple<P...>;
};
template <class R, class C, class... P>
struct call_operator_params<R (C::*)(P...) const> {
    using type = std::tuple<P...>;
};
template <class R, class C, class... P>
struct call_operator_params<R (C::*)(P...) noexcept> {
    using type = std::tuple<P...>;
};
template <class R, class C, class... P>
struct call_operator_params<R (C::*)(P...) const noexcept> {
    using type = std::tuple<P...>;
};

// The parameters of a body: a function, a member function (its object first) or a function object with one call
// operator. A body without one (a generic lambda) has none known.
template <class F>
struct body_params {};
template <class F>
requires std::is_class_v<F> && requires { &F::operator(); }
struct body_params<F> : call_operator_params<decltype(&F::operator())> {};
template <class R, class... P>
struct body_params<R (*)(P...)> {
    using type = std::tuple<P...>;
};
template <class R, class... P>
struct body_params<R (*)(P...) noexcept> {
    using type = std::tuple<P...>;
};
template <class R, class C, class... P>
struct body_params<R (C::*)(P...)> {
    using type = std::tuple<C&, P...>;
};
template <class R, class C, class... P>
struct body_params<R (C::*)(P...) const> {
    using type = std::tuple<const C&, P...>;
};

template <class F>
concept KnownParams = requires {
    typename body_params<F>::type;
};

// The reader of one item: a key gets the reader of its parameter's type (an optional argument for std::optional);
// a reader stays as it is.
template <class P, class Item>
auto resolve_reader(Item item) {
    if constexpr (std::is_same_v<Item, Key>) {
        using T = std::remove_cvref_t<P>;
        if constexpr (is_optional<T>::value)
            return opt(item.name, ValueReader<typename T::value_type>{});
        else
            return arg(item.name, ValueReader<T>{});
    } else {
        return item;
    }
}

template <class Params, std::size_t First, class... Items, std::size_t... I>
auto resolve_readers([[maybe_unused]] std::tuple<Items...> items, std::index_sequence<I...>) {
    return std::tuple{resolve_reader<std::tuple_element_t<First + I, Params>>(std::move(std::get<I>(items)))...};
}

// A bound value as the body's parameter takes it: a reference parameter refers to the caller's object, which
// outlives the table; any other is a copy.
template <class P, class B>
auto bind_one(B&& bound) {
    if constexpr (std::is_lvalue_reference_v<P>) {
        static_assert(std::is_lvalue_reference_v<B>, "a reference parameter binds an object that outlives the table");
        return std::reference_wrapper<std::remove_reference_t<P>>(bound);
    } else {
        return std::decay_t<B>(std::forward<B>(bound));
    }
}

// The body with its leading parameters bound; the read values follow them.
template <class F, class... S>
struct BoundBody {
    F body;
    std::tuple<S...> bound;

    template <class... V>
    decltype(auto) operator()(V&&... values) const {
        return std::apply(
            [&](const S&... b) -> decltype(auto) { return std::invoke(body, b..., std::forward<V>(values)...); },
            bound);
    }
};

template <class Params, class F, class... B, std::size_t... I>
auto bind_body(F body, std::index_sequence<I...>, B&&... bound) {
    using Bound = BoundBody<F, decltype(bind_one<std::tuple_element_t<I, Params>>(std::forward<B>(bound)))...>;
    return Bound{std::move(body), {bind_one<std::tuple_element_t<I, Params>>(std::forward<B>(bound))...}};
}

template <class R>
auto reader_item(R r) {
    if constexpr (std::is_same_v<R, const char*> || std::is_same_v<R, std::string_view>)
        return Key{r};
    else
        return r;
}

}  // namespace detail

// The readers of one command, waiting for its body. A reader is a key (its reader follows from the type of the body's
// parameter in its place: read_value in args.hpp) or a callable reading the call (arg, opt, window_label, ...). The
// body is a function, a member function or a lambda; values given after it bind its leading parameters (a reference
// parameter binds the object itself) and the read values fill the rest in order. Each run_* gives the handler a
// table takes.
template <class... R>
class Readers {
public:
    explicit Readers(R... readers) : readers_(std::move(readers)...) {}

    // body(bound..., values...) -> Result or AnswerThen, on the calling thread.
    template <class F, class... B>
    auto run_inline(F body, B&&... bound) && {
        auto [fn, readers] = resolve(std::move(body), std::forward<B>(bound)...);
        return [body = std::move(fn), readers = std::move(readers)]<class C>(C call, Answer answer) {
            AnswerThen done = detail::run_inline(body, readers, call);
            answer(std::move(done.result));
            if (done.then) done.then();
        };
    }

    // body(bound..., values...) -> Task<Result>, a coroutine on the worker pool; the arguments are read there too.
    template <class F, class... B>
    auto run_task(net::Runtime& runtime, F body, B&&... bound) && {
        auto [fn, readers] = resolve(std::move(body), std::forward<B>(bound)...);
        return [&runtime, body = std::move(fn), readers = std::move(readers)]<class C>(C call, Answer answer) {
            boost::asio::co_spawn(runtime.executor(),
                                  detail::run_task(body, readers, std::move(call), std::move(answer)),
                                  boost::asio::detached);
        };
    }

    // body(bound..., values...) -> Result, on the blocking pool (slow system calls); the arguments are read there too.
    template <class F, class... B>
    auto run_blocking(net::Runtime& runtime, F body, B&&... bound) && {
        auto [fn, readers] = resolve(std::move(body), std::forward<B>(bound)...);
        return [&runtime, body = std::move(fn), readers = std::move(readers)]<class C>(C call, Answer answer) {
            boost::asio::post(runtime.blocking_executor(),
                              [body, readers, call = std::move(call), answer = std::move(answer)] {
                                  answer(std::move(detail::run_inline(body, readers, call).result));
                              });
        };
    }

private:
    static constexpr bool kAnyKey = (std::is_same_v<R, detail::Key> || ...);

    template <class F, class... B>
    auto resolve(F body, B&&... bound) {
        using Fn = std::decay_t<F>;
        if constexpr (!detail::KnownParams<Fn>) {
            static_assert(!kAnyKey && sizeof...(B) == 0,
                          "a body whose parameters are not known takes neither keys nor bound values");
            return std::pair{std::move(body), std::move(readers_)};
        } else {
            using Params = typename detail::body_params<Fn>::type;
            static_assert(std::tuple_size_v<Params> == sizeof...(B) + sizeof...(R),
                          "the body takes the bound values, then one value per reader");
            return std::pair{
                detail::bind_body<Params>(std::move(body), std::index_sequence_for<B...>{}, std::forward<B>(bound)...),
                detail::resolve_readers<Params, sizeof...(B)>(std::move(readers_), std::index_sequence_for<R...>{})};
        }
    }

    std::tuple<R...> readers_;
};

// The readers of a command, in the order they run: keys ("code") or readers.
template <class... R>
auto reading(R... readers) {
    return Readers<decltype(detail::reader_item(std::move(readers)))...>(detail::reader_item(std::move(readers))...);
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
