#include "page.h"

#include <cstdio>
#include <cstring>

#include "com.h"

namespace stand_in {
namespace {

// A message number above WM_APP stays clear of system messages; it tells the window to run the
// posted queue.
constexpr UINT RUN_POSTED = WM_APP + 1;
constexpr UINT_PTR SCRIPT_TIMER = 1;
// How often the script is read again and its waits looked at.
constexpr UINT SCRIPT_TICK_MS = 15;

std::wstring env_path(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD length = GetEnvironmentVariableW(name, value, 32768);
  // A length of 0 means unset or empty, and one at or above the buffer size means the value did
  // not fit. Both give an empty path, which turns recording or scripting off.
  if (length == 0 || length >= 32768) return {};
  return std::wstring(value, length);
}

std::string dump(const nlohmann::json& value) {
  // Invalid UTF-8 is replaced rather than thrown on, so a recorded string with bad bytes still
  // yields a line.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string utf8(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return {};
  // With -1 the first call counts the terminator, e.g. 4 for L"abc". The string is sized for it
  // and the terminator is popped after converting.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  out.pop_back();
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  // The exact byte count is converted with no terminator, so the result needs no trimming.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

HRESULT out_string(const std::string& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::wstring converted = wide(text);
  // The terminator is copied too: "ab" becomes 3 wide characters, 6 bytes.
  const std::size_t bytes = (converted.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, converted.c_str(), bytes);
  return S_OK;
}

Page& Page::get() {
  static Page page;
  return page;
}

void Page::start() {
  // Repeat calls return early, so the window, timer and start time belong to the first caller's
  // thread.
  if (started_) return;
  started_ = true;
  ui_thread_ = GetCurrentThreadId();
  start_ms_ = GetTickCount64();
  record_path_ = env_path(L"ORVANTA_STAND_IN_RECORD");
  script_path_ = env_path(L"ORVANTA_STAND_IN_SCRIPT");

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"OrvantaStandInPage";
  RegisterClassW(&window_class);
  // HWND_MESSAGE gives an invisible, message-only window whose thread's loop still receives the
  // timer and the posted messages.
  window_ = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            window_class.hInstance, nullptr);
  SetTimer(window_, SCRIPT_TIMER, SCRIPT_TICK_MS, nullptr);
}

LRESULT CALLBACK Page::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == RUN_POSTED) {
    get().run_posted();
    return 0;
  }
  if (message == WM_TIMER && wparam == SCRIPT_TIMER) {
    get().read_script();
    get().play();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void Page::record(nlohmann::json event) {
  std::lock_guard lock(mutex_);
  event["t"] = static_cast<double>(GetTickCount64() - start_ms_);
  std::string line = dump(event);
  if (!record_path_.empty()) {
    // The file is opened, appended and closed per event so the test can read it at any time. If
    // the open fails, the line is still kept in memory for count.
    if (FILE* file = _wfopen(record_path_.c_str(), L"ab")) {
      std::fwrite(line.data(), 1, line.size(), file);
      std::fputc('\n', file);
      std::fclose(file);
    }
  }
  recorded_.push_back(std::move(line));
}

std::size_t Page::count(const std::string& event, const std::string& part) const {
  std::lock_guard lock(mutex_);
  // Matching is by substring on the dumped line: the name as "event":"NAME", and `part` anywhere.
  // An empty part matches every line of that event.
  const std::string name = "\"event\":\"" + event + "\"";
  std::size_t found = 0;
  for (const auto& line : recorded_) {
    if (line.find(name) != std::string::npos && line.find(part) != std::string::npos) ++found;
  }
  return found;
}

void Page::check_thread(const char* method) {
  if (GetCurrentThreadId() != ui_thread_) record({{"event", "wrong_thread"}, {"method", method}});
}

void Page::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  // The message is posted after unlocking. run_posted takes the whole queue, so one message may
  // run several tasks and a later message may find the queue empty.
  PostMessageW(window_, RUN_POSTED, 0, 0);
}

void Page::run_posted() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(posted_);
  }
  // Tasks run outside the lock, so a task may call record or post without deadlocking.
  for (auto& task : tasks) task();
}

void Page::read_script() {
  if (script_path_.empty()) return;
  FILE* file = _wfopen(script_path_.c_str(), L"rb");
  if (file == nullptr) return;
  // Reading resumes at the byte offset already consumed, so each tick reads only what was appended
  // since.
  _fseeki64(file, static_cast<__int64>(script_read_), SEEK_SET);
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    script_read_ += got;
    script_partial_.append(buffer, got);
  }
  std::fclose(file);
  // Only whole lines: the test may be writing the next one.
  for (std::size_t end; (end = script_partial_.find('\n')) != std::string::npos;) {
    std::string line = script_partial_.substr(0, end);
    script_partial_.erase(0, end + 1);
    // Blank lines are skipped. Lines that do not parse, or are not objects, are recorded as
    // script_error and dropped without stopping the script.
    if (line.find_first_not_of(" \r\t") == std::string::npos) continue;
    auto step = nlohmann::json::parse(line, nullptr, false);
    if (step.is_discarded() || !step.is_object()) {
      record({{"event", "script_error"}, {"line", line}});
      continue;
    }
    steps_.push_back(std::move(step));
  }
}

void Page::play() {
  // Playing stops at the first step that returns false; that step is tried again on the next tick,
  // and every later step waits behind it.
  while (next_step_ < steps_.size() && step(steps_[next_step_])) {
    record({{"event", "step_done"}, {"step", next_step_}});
    ++next_step_;
  }
}

bool Page::step(const nlohmann::json& step) {
  auto text = [&](const char* key) { return step.value(key, std::string()); };
  if (step.contains("wait")) {
    // For example, {"wait":"posted","count":1} finishes once one recorded posted event exists;
    // with no "contains", any posted line counts.
    return count(text("wait"), text("contains")) >= step.value("count", std::size_t{1});
  }
  if (step.contains("cookie")) {
    const auto& cookie = step["cookie"];
    cookies_.push_back({cookie.value("name", ""), cookie.value("value", ""), cookie.value("domain", ""),
                        cookie.value("path", "/")});
    return true;
  }
  // The rest needs the web view.
  if (view_ == nullptr) return false;
  if (step.contains("message")) {
    view_->deliver_message(text("message"), text("source"));
  } else if (step.contains("frame_message")) {
    // A frame's messages go to the frame's own object, of which the shell
    // has none: they never reach the web view's message event.
    record({{"event", "frame_message"}, {"message", text("frame_message")}, {"source", text("source")},
            {"delivered", false}});
  } else if (step.contains("navigate")) {
    view_->start_navigation(text("navigate"), "page");
    view_->commit_navigation();
  } else if (step.contains("navigate_start")) {
    view_->start_navigation(text("navigate_start"), "page");
  } else if (step.contains("navigate_commit")) {
    if (!view_->commit_navigation()) record({{"event", "script_error"}, {"line", dump(step)}});
  } else {
    record({{"event", "script_error"}, {"line", dump(step)}});
  }
  // Every step past this point counts as done, including one that only recorded a script_error.
  return true;
}

}  // namespace stand_in
