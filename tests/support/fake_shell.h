#pragma once
// A scripted window shell for tests that need no display: the window records
// what it is asked and answers what the test sets.

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/thread_pool.hpp>

#include "platform/window_shell.h"

namespace test_support {

using orvanta::Result;
using namespace orvanta::platform;

class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}

  struct Evaluation {
    std::string script;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Evaluation> evaluations() {
    std::lock_guard lock(mutex);
    return evaluations_;
  }

  std::string label() const override { return label_; }
  Result<void> eval(const std::string& script) override {
    std::lock_guard lock(mutex);
    evaluations_.push_back({script, std::chrono::steady_clock::now()});
    return {};
  }
  Result<std::string> current_url() override { return url; }
  Result<std::vector<Cookie>> cookies_for_url(const std::string& for_url) override {
    std::lock_guard lock(mutex);
    cookie_requests_.push_back(for_url);
    auto found = cookies.find(for_url);
    if (found == cookies.end()) return std::vector<Cookie>{};
    return found->second;
  }
  Result<double> scale_factor() override { return scale; }
  Result<bool> is_fullscreen() override { return false; }
  Result<bool> is_maximized() override { return false; }
  Result<bool> is_minimized() override { return false; }
  Result<bool> is_decorated() override { return true; }
  Result<bool> is_focused() override { return true; }
  Result<bool> is_resizable() override { return true; }
  Result<bool> is_visible() override { return true; }
  Result<std::string> title() override { return std::string("Orvanta"); }
  Result<PhysicalPosition> inner_position() override { return PhysicalPosition{}; }
  Result<PhysicalPosition> outer_position() override { return PhysicalPosition{}; }
  Result<PhysicalSize> inner_size() override { return PhysicalSize{1366, 900}; }
  Result<PhysicalSize> outer_size() override { return PhysicalSize{1366, 900}; }
  Result<std::optional<Monitor>> current_monitor() override { return std::optional<Monitor>{}; }
  Result<void> set_decorations(bool) override { return {}; }
  Result<void> set_position(PhysicalPosition) override { return {}; }
  Result<void> set_size(PhysicalSize) override { return {}; }
  Result<void> maximize() override { return {}; }
  Result<void> unmaximize() override { return {}; }
  Result<void> unminimize() override { return {}; }
  Result<void> set_fullscreen(bool) override { return {}; }
  Result<void> set_focus() override { return {}; }
  Result<void> show() override { return {}; }
  Result<void> set_webview_visible(bool) override { return {}; }
  Result<NativeWindow> native_handle() override { return NativeWindow{0}; }
  Result<NativeWindow> webview_native_handle() override { return NativeWindow{0}; }

  // The addresses cookies were asked for, in order.
  std::vector<std::string> cookie_queries() {
    std::lock_guard lock(mutex);
    return cookie_requests_;
  }

  // What the test scripts. Addresses not in `cookies` have none.
  using CookieAnswer = Result<std::vector<Cookie>>;
  Result<std::string> url = std::string("about:blank");
  std::map<std::string, CookieAnswer> cookies;
  double scale = 1.0;
  std::mutex mutex;

 private:
  std::string label_;
  std::vector<std::string> cookie_requests_;
  std::vector<Evaluation> evaluations_;
};

class FakeApp : public App {
 public:
  explicit FakeApp(std::shared_ptr<FakeWindow> main = nullptr) : main_(std::move(main)), pool_(4) {}
  ~FakeApp() override { pool_.join(); }

  WindowPtr window_by_label(const std::string& label) override {
    return main_ && main_->label() == label ? main_ : nullptr;
  }
  asio::any_io_executor executor() override { return pool_.get_executor(); }
  void run_on_ui_thread(std::function<void()> closure) override { closure(); }
  bool on_ui_thread() const override { return false; }
  void listen(const std::string&, std::function<void(const std::string&)>) override {}
  void emit(const std::string&, const std::string&) override {}
  const std::vector<std::string>& process_args() const override { return args; }

  // Waits until every task has ended.
  void drain() { pool_.join(); }

  std::vector<std::string> args;

 protected:
  void* state_by_type(std::type_index) override { return nullptr; }

 private:
  std::shared_ptr<FakeWindow> main_;
  asio::thread_pool pool_;
};

}  // namespace test_support
