// A program that starts the fake mpv through spawn_process, writes the
// child's process id and a line feed to the file its argument names, and
// waits to be terminated.
#include <windows.h>

#include <cstdio>
#include <fstream>

#include "platform/child_process.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto child = orvanta::platform::spawn_process(argv[1], {});
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    return 3;
  }
  {
    std::ofstream out(argv[2], std::ios::binary);
    out << child->id() << '\n';
  }
  Sleep(INFINITE);
}
