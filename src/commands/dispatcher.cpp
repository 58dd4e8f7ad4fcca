/*
 * Turns a named call from a page into a typed call of a command function and delivers the outcome
 * to the call's responder. invoke_handler searches the inline commands first, which run and answer
 * before it returns, then the coroutine commands, which run_task completes on the runtime's
 * executor. Table entries are thin wrappers: those with arguments read them in order and stop at
 * the first one that cannot be read. Failed reads, command errors and escaped exceptions end
 * alike, as a JSON rejection sent through answer.
 */
#include "commands/dispatcher.hpp"

#include <exception>
#include <functional>
#include <string_view>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commands/args.hpp"
#include "commands/command_bodies.hpp"
#include "net/runtime.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace tw::commands {

namespace asio = boost::asio;

namespace {

using util::read_bool;
using util::read_number;
using util::read_string;
using util::read_string_list;

// All or nothing: the first element that read_asset_key refuses ends the read with its error, and
// the keys gathered so far are dropped. An empty array is accepted and gives an empty list.
std::expected<std::vector<market::AssetKey>, std::string> read_asset_list(const Json& v) {
    if (!v.is_array()) return std::unexpected(util::invalid_type(v, "a sequence"));
    std::vector<market::AssetKey> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto a = market::read_asset_key(e);
        if (!a) return std::unexpected(a.error());
        out.push_back(std::move(*a));
    }
    return out;
}

// Empties the result into exactly one of resolve or reject, so code that calls this must not
// answer the same call again.
void answer(Responder& r, Result result) {
    if (result) r.resolve(std::move(*result));
    else r.reject(std::move(result.error()));
}

// Each use declares two locals: TW_ARG(code, ...) makes code_r, the outcome of the read, and code,
// the value moved out of it. A failed read leaves the wrapper with the error text as JSON, so the
// command function never starts with partial arguments. It expands to several statements and
// therefore cannot be the sole body of an unbraced if.
#define TW_ARG(var, expr)                                   \
    auto var##_r = (expr);                                  \
    if (!var##_r) co_return std::unexpected(Json(var##_r.error())); \
    auto var = std::move(*var##_r)

// The same steps with a plain return, because a co_return would make the enclosing function a
// coroutine while an inline body has to hand back a finished Result.
#define TW_ARG_INLINE(var, expr)                            \
    auto var##_r = (expr);                                  \
    if (!var##_r) return std::unexpected(Json(var##_r.error())); \
    auto var = std::move(*var##_r)

using InlineBody = Result (*)(const Context&, const Invoke&);
using TaskBody = Task<Result> (*)(const Context&, const Invoke&);

Result run_set_tray_title(const Context& c, const Invoke& i) {
    Args a(i.payload, i.command);
    TW_ARG_INLINE(title, a.required("title", read_string));
    return set_tray_title(c, std::move(title));
}
// The target is the label of the calling window, not an argument. The number is passed on as read,
// without a range check at this point.
Result run_set_window_alpha(const Context& c, const Invoke& i) {
    Args a(i.payload, i.command);
    TW_ARG_INLINE(alpha, a.required("alpha", read_number));
    return set_window_alpha(c, i.window, alpha);
}
Result run_set_background_drag(const Context& c, const Invoke& i) {
    Args a(i.payload, i.command);
    TW_ARG_INLINE(enabled, a.required("enabled", read_bool));
    return set_background_drag(c, i.window, enabled);
}
// The window label is not passed on, so the command cannot depend on which window asked.
Result run_set_close_to_tray(const Context& c, const Invoke& i) {
    Args a(i.payload, i.command);
    TW_ARG_INLINE(enabled, a.required("enabled", read_bool));
    return set_close_to_tray(c, enabled);
}
// Reads are sequential: if both title and body are bad, only the title's error reaches the page.
// The navigation is optional, but an error while reading it still ends the call.
Result run_send_alert_notification(const Context& c, const Invoke& i) {
    Args a(i.payload, i.command);
    TW_ARG_INLINE(title, a.required("title", read_string));
    TW_ARG_INLINE(body, a.required("body", read_string));
    TW_ARG_INLINE(focus, a.required("focusOnClick", read_bool));
    TW_ARG_INLINE(navigation, a.optional("navigation", read_alert_navigation));
    return send_alert_notification(c, std::move(title), std::move(body), focus, std::move(navigation));
}
Result run_ack_pending(const Context& c, const Invoke& i) {
    Args a(i.payload, i.command);
    TW_ARG_INLINE(id, a.required("notificationId", read_string));
    return ack_pending_notification_navigation(c, std::move(id));
}
// Builds no Args, so the payload is neither read nor checked, whatever it holds.
Result run_list_pending(const Context& c, const Invoke&) { return list_pending_notification_navigations(c); }

// Both references are used across suspension points. That holds because run_task keeps the Invoke
// in its own frame until this coroutine has finished.
Task<Result> run_fetch_kline(const Context& c, const Invoke& i) {
    Args a(i.payload, i.command);
    TW_ARG(code, a.required("code", read_string));
    TW_ARG(market, a.required("market", read_string));
    TW_ARG(period, a.required("period", read_string));
    co_return co_await fetch_kline(c, std::move(code), std::move(market), std::move(period));
}
Task<Result> run_fetch_asset_kline(const Context& c, const Invoke& i) {
    Args a(i.payload, i.command);
    TW_ARG(asset, a.required("asset", market::read_asset_key));
    TW_ARG(period, a.required("period", read_string));
    co_return co_await fetch_asset_kline(c, std::move(asset), std::move(period));
}
Task<Result> run_fetch_quotes(const Context& c, const Invoke& i) {
    Args a(i.payload, i.command);
    TW_ARG(codes, a.required("codes", read_string_list));
    TW_ARG(source, a.optional("source", read_string));
    co_return co_await fetch_quotes(c, std::move(codes), std::move(source));
}
// One bad asset rejects the whole request, since read_asset_list returns no partial list.
Task<Result> run_fetch_asset_quotes(const Context& c, const Invoke& i) {
    Args a(i.payload, i.command);
    TW_ARG(assets, a.required("assets", read_asset_list));
    TW_ARG(source, a.optional("source", read_string));
    co_return co_await fetch_asset_quotes(c, std::move(assets), std::move(source));
}
// The search fields sit one level down, in an object under the key "args", which is read as a
// single value.
Task<Result> run_search_stocks(const Context& c, const Invoke& i) {
    Args a(i.payload, i.command);
    TW_ARG(args, a.required("args", read_search_args));
    co_return co_await search_stocks(c, std::move(args));
}
Task<Result> run_fetch_stock_news(const Context& c, const Invoke& i) {
    Args a(i.payload, i.command);
    TW_ARG(code, a.required("code", read_string));
    TW_ARG(start, a.required("startDate", read_string));
    TW_ARG(end, a.required("endDate", read_string));
    co_return co_await fetch_stock_news(c, std::move(code), std::move(start), std::move(end));
}
Task<Result> run_fetch_dragon_tiger(const Context& c, const Invoke& i) {
    Args a(i.payload, i.command);
    TW_ARG(code, a.required("code", read_string));
    TW_ARG(market, a.required("market", read_string));
    co_return co_await fetch_dragon_tiger(c, std::move(code), std::move(market));
}
Task<Result> run_fetch_fund_flow(const Context& c, const Invoke& i) {
    Args a(i.payload, i.command);
    TW_ARG(code, a.required("code", read_string));
    TW_ARG(market, a.required("market", read_string));
    co_return co_await fetch_fund_flow(c, std::move(code), std::move(market));
}
Task<Result> run_fetch_financials(const Context& c, const Invoke& i) {
    Args a(i.payload, i.command);
    TW_ARG(code, a.required("code", read_string));
    TW_ARG(market, a.required("market", read_string));
    co_return co_await fetch_financials(c, std::move(code), std::move(market));
}
// The period count is optional and goes on unchanged; no default is filled in here.
Task<Result> run_fetch_financial_reports(const Context& c, const Invoke& i) {
    Args a(i.payload, i.command);
    TW_ARG(code, a.required("code", read_string));
    TW_ARG(market, a.required("market", read_string));
    TW_ARG(periods, a.optional("periods", util::read_u64));
    co_return co_await fetch_financial_reports(c, std::move(code), std::move(market), periods);
}
Task<Result> run_fetch_etf_fundamentals(const Context& c, const Invoke& i) {
    Args a(i.payload, i.command);
    TW_ARG(asset, a.required("asset", market::read_asset_key));
    co_return co_await fetch_etf_fundamentals(c, std::move(asset));
}
// x and y are read independently of each other; nothing here requires them to come as a pair.
Task<Result> run_set_ticker_window(const Context& c, const Invoke& i) {
    Args a(i.payload, i.command);
    TW_ARG(visible, a.required("visible", read_bool));
    TW_ARG(x, a.optional("x", read_number));
    TW_ARG(y, a.optional("y", read_number));
    co_return co_await set_ticker_window(c, visible, x, y);
}
Task<Result> run_auth_request(const Context& c, const Invoke& i) {
    Args a(i.payload, i.command);
    TW_ARG(args, a.required("args", read_auth_request_args));
    co_return co_await auth_request(c, std::move(args));
}

#undef TW_ARG
#undef TW_ARG_INLINE

// Built on first use and then shared. The keys are views of string literals, so they stay valid,
// and a lookup by the command string needs no copy of it. A name belongs in one table only: if it
// stood in both, this one would win.
const std::unordered_map<std::string_view, InlineBody>& inline_table() {
    static const std::unordered_map<std::string_view, InlineBody> table{
        {"set_tray_title", run_set_tray_title},
        {"set_window_alpha", run_set_window_alpha},
        {"set_background_drag", run_set_background_drag},
        {"set_close_to_tray", run_set_close_to_tray},
        {"send_alert_notification", run_send_alert_notification},
        {"ack_pending_notification_navigation", run_ack_pending},
        {"list_pending_notification_navigations", run_list_pending},
    };
    return table;
}

// Entries here must be coroutines, and their answer arrives after invoke_handler may already have
// returned.
const std::unordered_map<std::string_view, TaskBody>& task_table() {
    static const std::unordered_map<std::string_view, TaskBody> table{
        {"fetch_kline", run_fetch_kline},
        {"fetch_asset_kline", run_fetch_asset_kline},
        {"fetch_quotes", run_fetch_quotes},
        {"fetch_asset_quotes", run_fetch_asset_quotes},
        {"search_stocks", run_search_stocks},
        {"fetch_stock_news", run_fetch_stock_news},
        {"fetch_dragon_tiger", run_fetch_dragon_tiger},
        {"fetch_fund_flow", run_fetch_fund_flow},
        {"fetch_financials", run_fetch_financials},
        {"fetch_financial_reports", run_fetch_financial_reports},
        {"fetch_etf_fundamentals", run_fetch_etf_fundamentals},
        {"set_ticker_window", run_set_ticker_window},
        {"auth_request", run_auth_request},
    };
    return table;
}

// Rethrows to recover the type: a std::exception whose text is "x" gives "内部错误: x", anything else
// only the prefix without the colon. The pointer must not be null, which holds for callers that
// pass std::current_exception() inside a catch block.
std::string failure_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        // what() promises no encoding, while the text is about to become a JSON string, so it is
        // made valid UTF-8 first.
        return "内部错误: " + util::sanitize_utf8(ex.what());
    } catch (...) {
        return "内部错误";
    }
}

// Takes the Invoke by value so that command, payload and responder live in the coroutine frame
// while the body is suspended. The context comes as a pointer and must outlive the task.
asio::awaitable<void> run_task(const Context* ctx, TaskBody body, Invoke invoke) {
    Result result;
    try {
        result = co_await body(*ctx, invoke);
    } catch (...) {
        // The task is spawned detached, so an exception leaving it would reach nobody and the page
        // would wait for an answer forever.
        result = std::unexpected(Json(failure_text(std::current_exception())));
    }
    // Stands outside the try block, so an exception from the responder cannot lead to a second
    // answer.
    answer(*invoke.responder, std::move(result));
}

}  // namespace

// The responder must not be null for a known name, as it is dereferenced without a check.
bool Dispatcher::invoke_handler(Invoke invoke) {
    if (auto it = inline_table().find(invoke.command); it != inline_table().end()) {
        Result result;
        try {
            result = it->second(ctx_, invoke);
        } catch (...) {
            result = std::unexpected(Json(failure_text(std::current_exception())));
        }
        answer(*invoke.responder, std::move(result));
        return true;
    }
    if (auto it = task_table().find(invoke.command); it != task_table().end()) {
        // The lookup by invoke.command is over before invoke is moved, and the iterator refers to
        // the static table, not to the moved string. The task receives the address of this
        // dispatcher's own ctx_, so the dispatcher has to stay in place until its tasks are done.
        asio::co_spawn(ctx_.runtime.executor(), run_task(&ctx_, it->second, std::move(invoke)), asio::detached);
        return true;
    }
    // The responder has not been touched. Since the Invoke was taken by value, a caller that wants
    // to reject needs its own copy of the shared pointer.
    return false;
}

}  // namespace tw::commands
