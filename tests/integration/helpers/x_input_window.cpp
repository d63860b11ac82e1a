// A child window of another program's window, made by a process of its own,
// that reports the input it receives. Usage: x-input-window PARENT_XID
// Prints "window 0x..." once mapped, then one line per event:
//   key-press KEYCODE SENT / key-release KEYCODE SENT
//   button-press BUTTON X Y SENT / button-release BUTTON X Y SENT
// where SENT is 1 for an event another client sent, 0 for a real one.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 3;
  const Window parent = std::strtoul(argv[1], nullptr, 0);
  const Window window = XCreateSimpleWindow(display, parent, 0, 0, 320, 180, 0, 0, 0x202020);
  long pid = getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSelectInput(display, window, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
  XMapWindow(display, window);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case MapNotify:
        std::printf("window %#lx\n", window);
        break;
      case KeyPress:
      case KeyRelease:
        std::printf("%s %u %d\n", event.type == KeyPress ? "key-press" : "key-release", event.xkey.keycode,
                    event.xkey.send_event ? 1 : 0);
        break;
      case ButtonPress:
      case ButtonRelease:
        std::printf("%s %u %d %d %d\n", event.type == ButtonPress ? "button-press" : "button-release",
                    event.xbutton.button, event.xbutton.x, event.xbutton.y, event.xbutton.send_event ? 1 : 0);
        break;
      case DestroyNotify:
        return 0;
      default:
        break;
    }
    std::fflush(stdout);
  }
}
