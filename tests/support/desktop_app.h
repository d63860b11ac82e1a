#pragma once
// The fake app of the window tests, whose closures for the UI thread are
// carried out there, on the real main loop.

#include <functional>
#include <utility>

#include "platform/linux/ui_thread_gtk.h"
#include "support/fake_shell.h"

namespace test_support {

class DesktopApp : public FakeApp {
 public:
  using FakeApp::FakeApp;
  void run_on_ui_thread(std::function<void()> closure) override {
    orvanta::platform::linux_backend::post(std::move(closure));
  }
};

}  // namespace test_support
