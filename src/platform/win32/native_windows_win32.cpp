// Native window services on Windows: the Win32 calls themselves, made from
// whichever thread asks (the system routes them to the window's thread).
#include <windows.h>

#include "platform/native_windows.h"

namespace orvanta::platform {
namespace {

// Both casts only reinterpret the handle's bits, so a handle converted one way and back is
// unchanged; a null HWND becomes a null NativeWindow.
HWND hwnd(NativeWindow window) { return reinterpret_cast<HWND>(window); }
NativeWindow native(HWND window) { return reinterpret_cast<NativeWindow>(window); }

// Passed to EnumWindows through its LPARAM: process_id filters the windows, and found keeps the
// matches in the order EnumWindows reports them.
struct ToplevelSearch {
  DWORD process_id = 0;
  std::vector<NativeWindow> found;
};

// Always returns TRUE so the enumeration never stops early. Only windows that belong to the
// searched process and are visible are kept, which leaves out hidden helper windows.
BOOL CALLBACK collect_process_window(HWND window, LPARAM data) {
  auto& search = *reinterpret_cast<ToplevelSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search.process_id && IsWindowVisible(window)) search.found.push_back(native(window));
  return TRUE;
}

}  // namespace

std::vector<NativeWindow> child_windows(NativeWindow parent) {
  std::vector<NativeWindow> children;
  // Starts at the first child and follows each next sibling, so only direct children are listed,
  // not their own children; a window with no children gives an empty vector.
  for (HWND child = GetWindow(hwnd(parent), GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(native(child));
  }
  return children;
}

// Gives a null handle when the parent has no child, because GetWindow returns null then.
NativeWindow first_child(NativeWindow parent) { return native(GetWindow(hwnd(parent), GW_CHILD)); }

// owner starts at 0, so 0 comes back if the call fills nothing in.
std::uint32_t window_process_id(NativeWindow window) {
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd(window), &owner);
  return owner;
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

// EnumWindows walks the top-level windows from the top of the z-order.
std::vector<NativeWindow> visible_process_toplevels() {
  // The search lives on this stack frame and EnumWindows returns only after the last callback, so
  // the pointer in the LPARAM outlives its use.
  ToplevelSearch search{.process_id = GetCurrentProcessId(), .found = {}};
  EnumWindows(collect_process_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Fails only when GetClientRect fails. A negative width or height is clamped to zero: right 10 and
// left 13 give -3, which becomes 0, instead of wrapping to a huge unsigned value.
Result<PhysicalSize> client_size(NativeWindow window) {
  RECT client{};
  if (!GetClientRect(hwnd(window), &client)) return fail("GetClientRect failed");
  const LONG width = client.right - client.left;
  const LONG height = client.bottom - client.top;
  return PhysicalSize{static_cast<std::uint32_t>(width < 1 ? 0 : width),
                      static_cast<std::uint32_t>(height < 1 ? 0 : height)};
}

// HWND_TOP, SWP_SHOWWINDOW | SWP_NOACTIVATE (0x0050).
void place_on_top_and_show(NativeWindow child, std::int32_t x, std::int32_t y, std::uint32_t width,
                           std::uint32_t height) {
  SetWindowPos(hwnd(child), HWND_TOP, x, y, static_cast<int>(width), static_cast<int>(height),
               SWP_SHOWWINDOW | SWP_NOACTIVATE);
}

void show_window(NativeWindow window, bool visible) { ShowWindow(hwnd(window), visible ? SW_SHOW : SW_HIDE); }

// The child's and the main window's threads share their input state with
// ours, so that the focus may move across the two processes.
void focus_child_window(NativeWindow parent, NativeWindow child) {
  // A disabled window cannot take the keyboard focus, so the child is enabled before SetFocus is
  // tried.
  EnableWindow(hwnd(child), TRUE);
  const DWORD current = GetCurrentThreadId();
  const DWORD child_thread = GetWindowThreadProcessId(hwnd(child), nullptr);
  const DWORD parent_thread = GetWindowThreadProcessId(hwnd(parent), nullptr);
  // The parent's and child's threads are joined only when both are known and differ;
  // AttachThreadInput rejects a thread attached to itself.
  if (child_thread != 0 && parent_thread != 0 && child_thread != parent_thread) {
    AttachThreadInput(parent_thread, child_thread, TRUE);
  }
  // This thread is joined to the child's only when it is neither the child's nor the parent's
  // thread; the parent's thread was already joined just above.
  if (child_thread != 0 && current != child_thread && current != parent_thread) {
    AttachThreadInput(current, child_thread, TRUE);
  }
  // The top-level parent must be in the foreground first; SetFocus then moves the keyboard focus
  // to the child inside it.
  SetForegroundWindow(hwnd(parent));
  SetFocus(hwnd(child));
}

// The main window outlives every player in it.
PlayerParent::~PlayerParent() = default;

PlayerParent player_parent_window(NativeWindow main_window) { return PlayerParent(main_window); }

FullWindowPreparation prepare_parent_for_full_window_player(NativeWindow parent) {
  FullWindowPreparation done;
  // The style is changed only when WS_CLIPCHILDREN is missing, and clip_children_added records
  // that this call added it, so the caller knows whether to take it away again.
  const LONG_PTR style = GetWindowLongPtrW(hwnd(parent), GWL_STYLE);
  if ((style & WS_CLIPCHILDREN) == 0) {
    SetWindowLongPtrW(hwnd(parent), GWL_STYLE, style | WS_CLIPCHILDREN);
    done.clip_children_added = true;
  }
  // The brush belongs to the window's class, so every window of that class now paints its
  // background black. Invalidating with erase set repaints the parent at once, so the player's
  // area shows black rather than old content.
  SetClassLongPtrW(hwnd(parent), GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(GetStockObject(BLACK_BRUSH)));
  InvalidateRect(hwnd(parent), nullptr, TRUE);
  return done;
}

}  // namespace orvanta::platform
