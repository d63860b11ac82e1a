#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "platform/random.h"

namespace orvanta::platform {

void random_bytes(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Only a kernel without getrandom can get here; never hand out weak names.
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace orvanta::platform
