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

#include "shell/app_handle.hpp"
#include "shell/bridge.hpp"

namespace tw::shell::testing {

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
    void set_size(const SizeRequest& s) override {
        requests.push_back(std::string(s.logical ? "logical" : "physical") + " size " + std::to_string(int(s.width)) + "x" + std::to_string(int(s.height)));
    }
    void set_position(const PositionRequest& p) override {
        requests.push_back(std::string(p.logical ? "logical" : "physical") + " position " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
    }
    void set_opacity(double) override {}
    bool is_visible() const override { return true; }
    double scale_factor() const override { return scale; }
    std::optional<Monitor> current_monitor() const override { return monitor; }
    PhysicalSize inner_size() const override { return {400, 300}; }
    PhysicalPosition outer_position() const override { return {0, 0}; }
    void on_event(std::function<void(WindowEvent&)>) override {}

    std::vector<std::string> requests;
    double scale = 1.0;
    std::optional<Monitor> monitor;

private:
    std::string label_;
};

class FakeApp final : public AppHandle {
public:
    FakeApp() : context_(config::generate_context(assets_)), main_(std::this_thread::get_id()) {
        windows_["main"] = std::make_unique<FakeWindow>("main");
        windows_["ticker"] = std::make_unique<FakeWindow>("ticker");
    }

    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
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
    FakeWindow& fake(const std::string& label) { return *windows_.at(label); }
    std::vector<std::string> window_labels() const override {
        std::vector<std::string> out;
        for (const auto& [k, _] : windows_) out.push_back(k);
        return out;
    }
    std::expected<Window*, std::string> create_window(const config::WindowSettings& s) override {
        if (windows_.contains(s.label)) return std::unexpected("exists");
        auto& w = windows_[s.label] = std::make_unique<FakeWindow>(s.label);
        return w.get();
    }
    void exit(int code) override { exit_code = code; }
    const config::AppContext& context() const override { return context_; }
    const StateRegistry& states() const override { return states_; }
    const std::vector<std::string>& args() const override { return args_; }

    // Runs queued tasks until none is left.
    std::size_t drain() {
        std::size_t n = 0;
        for (;;) {
            std::function<void()> task;
            {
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

private:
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
    std::shared_ptr<commands::Responder> responder(AppHandle& app) {
        return std::make_shared<BridgeResponder>([&app](std::function<void()> t) { app.post(std::move(t)); },
                                                 [this](std::string text) { texts.push_back(std::move(text)); });
    }
};

}  // namespace tw::shell::testing
