#pragma once
// The page the stand-in plays: one per process, on the UI thread (the thread
// that created the environment). It records what the shell does to the file
// that ORVANTA_STAND_IN_RECORD names, one JSON object a line, and plays the
// steps of the file that ORVANTA_STAND_IN_SCRIPT names, one JSON object a
// line, read as the test appends them:
//   {"wait":EVENT,"count":N,"contains":TEXT}  until N recorded EVENTs (default
//                                  1) whose line holds TEXT (default any)
//   {"message":TEXT,"source":URL}  the top document posts TEXT; the event's
//                                  source is URL
//   {"frame_message":TEXT,"source":URL}  a frame of the page posts TEXT: it
//                                  reaches only a shell that listens to frames
//   {"cookie":{"name","value","domain","path"}}  the page's browser holds it
//   {"navigate":URL}               the page moves to URL (started and committed)
//   {"navigate_start":URL}         the page starts to move to URL ...
//   {"navigate_commit":true}       ... and commits it (the new document)

#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace stand_in {

struct HeldCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
};

// What the script does to the web view, once the shell has one.
class PageView {
 public:
  virtual ~PageView() = default;
  virtual void deliver_message(const std::string& text, const std::string& source) = 0;
  virtual void start_navigation(const std::string& uri, const char* by) = 0;
  // Commits the started navigation; false when none was started.
  virtual bool commit_navigation() = 0;
};

class Page {
 public:
  static Page& get();

  // On the thread that creates the environment: from here on, that thread's
  // message loop runs the script and the posted tasks.
  void start();

  void record(nlohmann::json event);
  // Recorded events with this name whose line contains `part`.
  std::size_t count(const std::string& event, const std::string& part) const;

  // Runs a task later from the UI thread's message loop; from any thread.
  void post(std::function<void()> task);

  // Records a call of the shell's that came from another thread than the UI
  // thread, which the real web view would refuse.
  void check_thread(const char* method);

  void attach(PageView* view) { view_ = view; }
  void detach(PageView* view) {
    if (view_ == view) view_ = nullptr;
  }
  const std::vector<HeldCookie>& cookies() const { return cookies_; }

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run_posted();
  void read_script();
  void play();
  // Plays one step; false while it has to wait.
  bool step(const nlohmann::json& step);

  mutable std::mutex mutex_;  // what the record and the posted tasks share
  bool started_ = false;
  DWORD ui_thread_ = 0;
  HWND window_ = nullptr;
  ULONGLONG start_ms_ = 0;
  std::wstring record_path_;
  std::vector<std::string> recorded_;
  std::wstring script_path_;
  std::uint64_t script_read_ = 0;
  std::string script_partial_;
  std::vector<nlohmann::json> steps_;
  std::size_t next_step_ = 0;
  std::vector<std::function<void()>> posted_;
  PageView* view_ = nullptr;
  std::vector<HeldCookie> cookies_;
};

}  // namespace stand_in
