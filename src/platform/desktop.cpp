/*
 * Sends every link through a replaceable opener kept behind a mutex, and falls back to the
 * desktop's opener when none is set.
 */
#include "platform/desktop.h"

#include <mutex>
#include <utility>

namespace orvanta::platform {
namespace {

std::mutex opener_mutex;
LinkOpener replaced_opener;

}  // namespace

Result<void> open_link(const std::string& link) {
  LinkOpener opener;
  {
    std::lock_guard lock(opener_mutex);
    // The opener is copied under the lock and called outside it, so a slow opener, or one that
    // replaces the opener, never holds the mutex.
    opener = replaced_opener;
  }
  return opener ? opener(link) : open_with_desktop(link);
}

LinkOpener replace_link_opener(LinkOpener opener) {
  std::lock_guard lock(opener_mutex);
  return std::exchange(replaced_opener, std::move(opener));
}

}  // namespace orvanta::platform
