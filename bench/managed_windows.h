#pragma once
// The top-level windows that the window manager of a display manages, as it
// lists them on the root window: one request to see whether a new one has
// come, where walking the window tree asks the server about every window.
// (No X11 header here: its macros clash with gtest's names.)

#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace bench {

class ManagedWindows {
 public:
  explicit ManagedWindows(const std::string& display);
  ~ManagedWindows();
  ManagedWindows(const ManagedWindows&) = delete;
  ManagedWindows& operator=(const ManagedWindows&) = delete;

  // The window manager's list of client windows (_NET_CLIENT_LIST).
  std::vector<unsigned long> list();

 private:
  ::_XDisplay* display_;
  unsigned long client_list_ = 0;  // the property's atom
};

}  // namespace bench
