/*
 * Stands in for the desktop while shell code runs in tests: what the code asks of windows, tray,
 * events and notifications is written down instead of carried out. Windows keep their requests as
 * short texts, the app keeps emitted events, created windows and notifications in public vectors,
 * and tests read these back. Other public fields are preset to choose an answer, such as a failing
 * tray or a monitor. Replies hands its responder the app's post(), so whatever the responder
 * queues there runs only when the test calls drain(). The mutex covers the task queue alone; the
 * other members belong to one thread.
 */
#pragma once
// A display-free AppHandle and Window for tests of the shell's shared logic. post() queues tasks; drain() runs
// them on the calling thread, which plays the main thread.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/endpoints.hpp"
#include "shell/app_handle.hpp"
#include "shell/bridge.hpp"

namespace tw::shell::testing {

// Requests are noted in call order but change no state: after hide() the window still reports
// itself visible, and after set_size() it still measures 400 by 300.
class FakeWindow final : public Window {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    std::string page_uri() const override { return "tidewell://localhost/index.html"; }
    void show() override { requests.push_back("show"); }
    void hide() override { requests.push_back("hide"); }
    void set_focus() override { requests.push_back("set_focus"); }
    void minimize() override { requests.push_back("minimize"); }
    void unminimize() override { requests.push_back("unminimize"); }
    void close() override { requests.push_back("close"); }
    void destroy() override { requests.push_back("destroy"); }
    void set_decorations(bool on) override { requests.push_back(on ? "decorations on" : "decorations off"); }
    void set_always_on_top(bool on) override { requests.push_back(on ? "on top" : "not on top"); }
    // The casts drop fractions, so a logical request of 320.5 by 200 is noted as "logical size
    // 320x200".
    void set_size(const SizeRequest& s) override {
        requests.push_back(std::string(s.logical ? "logical" : "physical") + " size " + std::to_string(int(s.width)) +
                           "x" + std::to_string(int(s.height)));
    }
    void set_position(const PositionRequest& p) override {
        requests.push_back(std::string(p.logical ? "logical" : "physical") + " position " + std::to_string(int(p.x)) +
                           "," + std::to_string(int(p.y)));
    }
    // std::to_string writes six decimals, so 0.5 becomes "opacity 0.500000"; expected texts must
    // be spelled that way.
    void set_opacity(double alpha) override { requests.push_back("opacity " + std::to_string(alpha)); }
    void start_dragging() override { requests.push_back("start_dragging"); }
    bool is_visible() const override { return true; }
    double scale_factor() const override { return scale; }
    std::optional<Monitor> current_monitor() const override { return monitor; }
    std::vector<Monitor> available_monitors() const override { return monitors; }
    PhysicalSize inner_size() const override { return {400, 300}; }
    PhysicalPosition outer_position() const override { return {0, 0}; }
    // Handlers add up; a later one does not replace an earlier one.
    void on_event(std::function<void(WindowEvent&)> handler) override { handlers.push_back(std::move(handler)); }
    // Runs the handlers as the window would; true when one of them kept the window from closing.
    bool fire(WindowEventKind kind) {
        // One event object passes through the handlers in order of registration, so a later
        // handler sees, and could undo, what an earlier one set in prevent_close.
        WindowEvent event{kind};
        for (auto& h : handlers) h(event);
        return event.prevent_close;
    }

    std::vector<std::string> requests;
    double scale = 1.0;
    // Empty means that no current monitor is known, which is the default.
    std::optional<Monitor> monitor;
    std::vector<Monitor> monitors;
    std::vector<std::function<void(WindowEvent&)>> handlers;

private:
    std::string label_;
};

class FakeTray final : public TrayIcon {
public:
    explicit FakeTray(TraySettings s) : settings(std::move(s)) {}
    const std::string& id() const override { return settings.id; }
    bool hosted() const override { return host; }
    TraySettings settings;
    bool host = true;
};

class FakeApp final : public AppHandle {
public:
    // The constructing thread becomes the main thread for on_main_thread(), so build the app on
    // the thread that will call drain().
    FakeApp()
        : context_(config::generate_context(assets_, net::Endpoints::defaults())), main_(std::this_thread::get_id()) {
        windows_["main"] = std::make_unique<FakeWindow>("main");
        windows_["ticker"] = std::make_unique<FakeWindow>("ticker");
    }

    // May be called from any thread; the task waits in the queue even when the caller is the main
    // thread.
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
    // A broadcast is stored under the target "*", which tells it apart from emit_to().
    void emit(std::string event, Json payload, std::optional<std::string> source) override {
        emitted.push_back({"*", std::move(event), std::move(payload), std::move(source)});
    }
    void emit_to(std::string target, std::string event, Json payload, std::optional<std::string> source) override {
        emitted.push_back({std::move(target), std::move(event), std::move(payload), std::move(source)});
    }
    Window* window(std::string_view label) override {
        const auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second.get();
    }
    // Unlike window(), which gives null, this throws std::out_of_range for an unknown label.
    FakeWindow& fake(const std::string& label) { return *windows_.at(label); }
    std::vector<std::string> window_labels() const override {
        std::vector<std::string> out;
        // The map is sorted, so labels come in alphabetical order and not in order of creation.
        for (const auto& [k, _] : windows_) out.push_back(k);
        return out;
    }
    // A duplicate label is refused before anything is stored, so `created` lists only the requests
    // that made a window.
    std::expected<Window*, std::string> create_window(const config::WindowSettings& s) override {
        if (windows_.contains(s.label)) return std::unexpected("a window with label `" + s.label + "` already exists");
        created.push_back(s);
        auto& w = windows_[s.label] = std::make_unique<FakeWindow>(s.label);
        w->monitor = new_window_monitor;
        return w.get();
    }
    std::expected<TrayIcon*, std::string> create_tray(TraySettings s) override {
        // The preset failure is looked at first, so it wins even when a tray already exists.
        if (tray_fails) return std::unexpected(*tray_fails);
        if (tray_) return std::unexpected("exists");
        tray_ = std::make_unique<FakeTray>(std::move(s));
        // Copied once at creation; to change it later, set `host` on fake_tray().
        tray_->host = tray_hosted;
        return tray_.get();
    }
    TrayIcon* tray(std::string_view id) override { return tray_ && tray_->id() == id ? tray_.get() : nullptr; }
    FakeTray* fake_tray() { return tray_.get(); }
    std::expected<void, std::string> show_notification(DesktopNotification n) override {
        // Stored before the failure check, so a refused notification still shows up in the list.
        notifications.push_back(std::move(n));
        if (notification_fails) return std::unexpected(*notification_fails);
        return {};
    }
    void set_args(std::vector<std::string> args) { args_ = std::move(args); }
    // Destroys the window, so pointers got earlier for this label must not be used afterwards.
    void remove_window(const std::string& label) { windows_.erase(label); }
    StateRegistry& mutable_states() { return states_; }
    config::AppContext& mutable_context() { return context_; }
    // Only notes the code; the test goes on running.
    void exit(int code) override { exit_code = code; }
    const config::AppContext& context() const override { return context_; }
    const StateRegistry& states() const override { return states_; }
    const std::vector<std::string>& args() const override { return args_; }

    // Runs queued tasks until none is left.
    std::size_t drain() {
        // The count lets a caller tell an idle queue (0) from progress. It includes tasks posted
        // by other tasks during the same call.
        std::size_t n = 0;
        for (;;) {
            std::function<void()> task;
            {
                // The lock ends with this block, before the task runs: a task may call post()
                // itself, and locking the same std::mutex twice on one thread would deadlock.
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return n;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
            ++n;
        }
    }

    struct Emitted {
        std::string target, event;
        Json payload;
        std::optional<std::string> source;
    };
    std::vector<Emitted> emitted;
    std::optional<int> exit_code;
    std::vector<DesktopNotification> notifications;
    std::optional<std::string> notification_fails;
    std::optional<std::string> tray_fails;
    bool tray_hosted = true;
    std::vector<config::WindowSettings> created;
    std::optional<Monitor> new_window_monitor;

private:
    std::unique_ptr<FakeTray> tray_;
    // Must stay declared before context_, which is built from it in the constructor.
    config::EmbeddedAssetTable assets_{};
    config::AppContext context_;
    StateRegistry states_;
    std::vector<std::string> args_{"tidewell"};
    std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
    std::thread::id main_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

// Collects the reply texts a page would receive, in arrival order.
struct Replies {
    std::vector<std::string> texts;
    std::shared_ptr<Responder> responder(AppHandle& app) {
        // Both lambdas refer to objects they do not own: the app and this Replies must outlive the
        // responder and the tasks it has queued.
        return std::make_shared<BridgeResponder>([&app](std::function<void()> t) { app.post(std::move(t)); },
                                                 [this](std::string text) { texts.push_back(std::move(text)); });
    }
};

}  // namespace tw::shell::testing
