#pragma once
// What a unit of storage work is given: the engine, the errors that end the work, named statements (`Query`) and
// the session they run on (`Sql`: rows, one, value and exec, each statement kept prepared after its first run).
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <soci/soci.h>

namespace tw::backend::store {

enum class Engine { Sqlite, Postgres };

std::string_view engine_name(Engine engine);

// Why a storage call failed, sorted by what the caller answers: Busy (locked file, lock timeout), Full (no space
// left), Unavailable (connection lost, server down) and Internal (anything else, a bug in a statement included).
enum class StoreErrorKind { Busy, Full, Unavailable, Constraint, Internal };

struct StoreError {
    StoreErrorKind kind = StoreErrorKind::Internal;
    std::string message;  // the driver's text, never a bound value
};

// Thrown inside database work to end it with a given error; caught by `run`.
struct StoreFailure : std::exception {
    explicit StoreFailure(StoreError e) : error(std::move(e)) {}
    const char* what() const noexcept override { return error.message.c_str(); }
    StoreError error;
};

// A named statement: its text, the same on both engines, takes parameters `:name`, bound in the order they appear.
struct Query {
    const char* name;
    const char* text;
};

// Statements kept prepared on one pooled session: made on first use, and kept as long as the session.
class Prepared {
public:
    // The kept statement of type T for a query (T(soci::session&, const char*) prepares it).
    template <class T>
    T& get(soci::session& session, const Query& query) {
        auto& slot = items_[&query];
        if (!slot.item || slot.type != std::type_index(typeid(T))) {
            slot.item.reset();
            slot.item = std::make_shared<T>(session, query.text);
            slot.type = std::type_index(typeid(T));
        }
        return *static_cast<T*>(slot.item.get());
    }
    // The session's kept object of type T (T(soci::session&) prepares its statements): the store's own.
    template <class T>
    T& get(soci::session& session) {
        auto& slot = own_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>(session);
        return *static_cast<T*>(slot.get());
    }
    // Drops every kept statement (before their session's connection is replaced).
    void clear() {
        items_.clear();
        own_.clear();
    }

private:
    struct Slot {
        std::type_index type = std::type_index(typeid(void));
        std::shared_ptr<void> item;
    };
    std::unordered_map<const Query*, Slot> items_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> own_;
};

namespace detail {

template <class T>
struct Nullable : std::false_type {
    using Value = T;
};
template <class T>
struct Nullable<std::optional<T>> : std::true_type {
    using Value = T;
};

// How a value of type T is held for the driver: integers as long long, numbers as double, texts as std::string.
template <class T>
using Held = std::conditional_t<
    std::is_integral_v<T>, long long,
    std::conditional_t<std::is_floating_point_v<T>, double,
                       std::conditional_t<std::is_convertible_v<const T&, std::string_view>, std::string, void>>>;

// A parameter's type as a kept statement holds it (optional when it may be null).
template <class T, class V = typename Nullable<std::decay_t<T>>::Value>
using Param =
    std::conditional_t<Nullable<std::decay_t<T>>::value, std::optional<Held<std::decay_t<V>>>, Held<std::decay_t<V>>>;

// One bound value or column of a kept statement.
template <class T>
struct Slot {
    using Value = typename Nullable<T>::Value;
    using Stored = Held<Value>;
    static_assert(!std::is_void_v<Stored>, "a statement takes and gives integers, numbers and texts");
    Stored value{};
    soci::indicator ind = soci::i_ok;

    template <class V>
    void set(const V& v) {
        if constexpr (Nullable<V>::value) {
            ind = v ? soci::i_ok : soci::i_null;
            if (v) value = Stored(*v);
        } else {
            ind = soci::i_ok;
            value = Stored(v);
        }
    }
    T get() const {
        if (ind == soci::i_null) {
            if constexpr (Nullable<T>::value)
                return std::nullopt;
            else
                throw StoreFailure({StoreErrorKind::Internal, "a column that cannot be null was null"});
        }
        return T(static_cast<Value>(value));
    }
};

// A statement kept prepared with the variables it is bound to, its columns Cols and its parameters Params.
template <class Cols, class Params>
struct Kept;
template <class... Cols, class... Params>
struct Kept<std::tuple<Cols...>, std::tuple<Params...>> {
    std::tuple<Slot<Cols>...> columns;
    std::tuple<Slot<Params>...> params;
    soci::statement st;

    Kept(soci::session& session, const char* text) : st(session) {
        st.alloc();
        std::apply([this](auto&... c) { (st.exchange(soci::into(c.value, c.ind)), ...); }, columns);
        std::apply([this](auto&... p) { (st.exchange(soci::use(p.value, p.ind)), ...); }, params);
        st.prepare(text);
        st.define_and_bind();
    }
    template <class... A>
    void bind(const A&... args) {
        bind_at(std::index_sequence_for<A...>{}, args...);
    }
    template <std::size_t... I, class... A>
    void bind_at(std::index_sequence<I...>, const A&... args) {
        (std::get<I>(params).set(args), ...);
    }
    std::tuple<Cols...> row() const {
        return std::apply([](const auto&... c) { return std::tuple<Cols...>(c.get()...); }, columns);
    }
};

}  // namespace detail

// A pooled session inside one unit of work, with the engine it talks to. Statements run through rows, one, value
// and exec, each kept prepared on the session after its first run.
struct Sql {
    soci::session& session;
    Engine engine;
    Prepared& kept;
    // Set by work inside `write` to undo its changes although it returns normally (a refusal).
    bool rollback = false;

    // The rows of a query, each a tuple of its columns (a column that may be null as a std::optional).
    template <class... Cols, class... Args>
    std::vector<std::tuple<Cols...>> rows(const Query& query, const Args&... args) {
        auto& k = statement<std::tuple<Cols...>>(query, args...);
        Finish finish{*this, k.st};
        k.st.execute(false);
        std::vector<std::tuple<Cols...>> out;
        while (k.st.fetch()) out.push_back(k.row());
        return out;
    }
    // The first row of a query, if it gave one.
    template <class... Cols, class... Args>
    std::optional<std::tuple<Cols...>> one(const Query& query, const Args&... args) {
        auto& k = statement<std::tuple<Cols...>>(query, args...);
        Finish finish{*this, k.st};
        k.st.execute(true);
        if (!k.st.got_data()) return std::nullopt;
        return k.row();
    }
    // The one column of the first row of a query, if it gave one.
    template <class T, class... Args>
    std::optional<T> value(const Query& query, const Args&... args) {
        auto row = one<T>(query, args...);
        if (!row) return std::nullopt;
        return std::get<0>(std::move(*row));
    }
    // Runs a statement that gives no rows; the rows it changed.
    template <class... Args>
    long long exec(const Query& query, const Args&... args) {
        auto& k = statement<std::tuple<>>(query, args...);
        Finish finish{*this, k.st};
        k.st.execute(true);
        return k.st.get_affected_rows();
    }

private:
    template <class Cols, class... Args>
    auto& statement(const Query& query, const Args&... args) {
        auto& k = kept.get<detail::Kept<Cols, std::tuple<detail::Param<Args>...>>>(session, query);
        k.bind(args...);
        return k;
    }
    // A statement is left finished after its run, so that it holds no read transaction open until its next run.
    struct Finish {
        Sql& sql;
        soci::statement& st;
        ~Finish() { sql.finish_statement(st); }
    };
    void finish_statement(soci::statement& st) noexcept;
};

}  // namespace tw::backend::store
