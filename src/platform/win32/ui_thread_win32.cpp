/*
 * Lets any thread queue closures for the UI thread. serve_ui_from_this_thread creates a
 * message-only window on the calling thread and records it together with that thread's id.
 * queue_on_ui_thread moves the closure to the heap and posts its address to the window. The UI
 * thread's message loop then runs the window procedure, which takes ownership of the closure and
 * runs it. Queueing fails until serve_ui_from_this_thread has succeeded.
 */
#include "platform/win32/ui_thread_win32.h"

#include <windows.h>

#include <atomic>

#include <fmt/format.h>

#include "platform/win32/strings_win32.h"

namespace orvanta::platform {
namespace {

constexpr UINT RUN_CLOSURE = WM_APP + 1;
constexpr const wchar_t* POST_WINDOW_CLASS = L"OrvantaUiThread";

std::atomic<DWORD> ui_thread_id = 0;
std::atomic<HWND> post_window = nullptr;

LRESULT CALLBACK post_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == RUN_CLOSURE) {
    // Taking ownership here frees the closure whether or not it runs.
    std::unique_ptr<std::function<void()>> closure(reinterpret_cast<std::function<void()>*>(lparam));
    // Closures that arrive after the UI has closed are dropped without running.
    if (!ui_closed()) (*closure)();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

Result<void> win32::serve_ui_from_this_thread() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = post_window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = POST_WINDOW_CLASS;
  // An already registered class is accepted, so a repeated call can still create its window.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail(fmt::format("cannot register the UI thread's window class: {}", last_error_text()));
  }
  // HWND_MESSAGE makes a window that is never shown and only receives posted and sent messages.
  HWND window = CreateWindowExW(0, POST_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return fail(fmt::format("cannot create the UI thread's window: {}", last_error_text()));
  // Both values are atomics because other threads read them.
  post_window = window;
  ui_thread_id = GetCurrentThreadId();
  return {};
}

bool on_ui_thread() { return GetCurrentThreadId() == ui_thread_id.load(); }

bool queue_on_ui_thread(std::function<void()> closure) {
  // The pointer travels in LPARAM, and the window procedure deletes it.
  auto* queued = new std::function<void()>(std::move(closure));
  HWND window = post_window.load();
  // If posting fails, the message never arrives, so the closure is freed here.
  if (window == nullptr || !PostMessageW(window, RUN_CLOSURE, 0, reinterpret_cast<LPARAM>(queued))) {
    delete queued;
    return false;
  }
  return true;
}

}  // namespace orvanta::platform
