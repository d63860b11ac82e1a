// The single-instance hand-over over a real Unix socket.

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include <gtest/gtest.h>

#include "platform/linux/single_instance_unix.h"
#include "support/env_override.h"
#include "unit/mpv_test_support.h"

namespace orvanta::testing {
namespace {

using platform::linux_backend::claim_instance;

// A running copy that holds the lock and takes connections, but never answers.
TEST(SingleInstance, SecondStartGivesUpOnASilentRunningCopy) {
  ScratchDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  test_support::EnvOverride env("XDG_RUNTIME_DIR", runtime.path().c_str());

  // Stands in for a running copy under the name "silent": it holds the exclusive lock and listens
  // on the instance socket, but never accepts.
  int lock = ::open((runtime.path() / "silent.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, (runtime.path() / "silent.instance").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A backlog of 4 lets the second start's connect succeed even though no accept ever follows.
  ASSERT_EQ(::listen(listener, 4), 0);

  // The claim finds the lock taken, hands its arguments and folder to the socket, and gives up
  // when no take-over arrives within the 10 s stated in the error.
  auto claim = claim_instance("silent", {{"orvanta-desktop", "orvanta://play/vod/1"}, "/"});
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error(), "the running copy did not take over this start within 10 s");
  ::close(listener);
  ::close(lock);
}

// A client of the running copy that connects and says nothing holds up no
// other start.
TEST(SingleInstance, StalledClientHoldsUpNoOtherStart) {
  ScratchDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  test_support::EnvOverride env("XDG_RUNTIME_DIR", runtime.path().c_str());

  // The first claim becomes the primary. listen passes each second start it receives to the
  // callback, here through a promise to this thread.
  auto first = claim_instance("stall", {{"first"}, "/"});
  ASSERT_TRUE(first && first->primary) << (first ? "" : first.error());
  std::promise<platform::linux_backend::SecondStart> received;
  first->primary->listen([&](platform::linux_backend::SecondStart start) { received.set_value(std::move(start)); });

  // An idle client connects to the primary's socket and never writes, so the primary has a
  // connection that never finishes.
  int idle = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, (runtime.path() / "stall.instance").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  // A claim with no primary means the start was handed over. The promise below then shows the
  // primary served it despite the idle connection.
  auto second = claim_instance("stall", {{"second", "orvanta://play/vod/2"}, "/home"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->primary, nullptr);
  auto start = received.get_future().get();
  EXPECT_EQ(start.args, (std::vector<std::string>{"second", "orvanta://play/vod/2"}));
  EXPECT_EQ(start.cwd, "/home");
  ::close(idle);
}

}  // namespace
}  // namespace orvanta::testing
