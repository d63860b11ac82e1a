// One running copy per identifier: the claim decided by the named mutex,
// the hand-over through the named pipe, with real kernel objects.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/win32/single_instance_win32.h"
#include "support/wait_until.h"

namespace orvanta::platform::win32 {
namespace {

using test_support::wait_until;

// Two random 32-bit values, each printed as eight hex digits, make names that separate tests and
// runs are unlikely to share. A shared name would make a test claim another test's mutex and pipe.
std::string random_identifier() {
  std::random_device random;
  return fmt::format("test.orvanta.instance{:08x}{:08x}", random(), random());
}

// What the running copy was handed, from its listener's thread.
struct Received {
  std::mutex mutex;
  std::vector<SecondStart> starts;

  // The handler captures `this`, so the Received must outlive every listener given it. Each call
  // runs on the listener's thread, which is why it appends under the mutex.
  std::function<void(SecondStart)> take() {
    return [this](SecondStart start) {
      std::lock_guard lock(mutex);
      starts.push_back(std::move(start));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return starts.size();
  }
};

TEST(SingleInstance, ASecondStartHandsOverItsArgumentsAndFolderIntact) {
  const std::string identifier = random_identifier();
  auto first = claim_instance(identifier, {{"first.exe"}, "C:\\"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->primary);
  Received received;
  first->primary->listen(received.take());

  // The second start's arguments cover embedded quotes, non-ASCII text, pipe characters, an empty
  // argument, a trailing backslash, a URL with query characters and a 40000-character argument.
  // The folder holds non-ASCII text, so each value must survive the hand-over byte for byte.
  const SecondStart second{{"Z:\\dir with spaces\\orvanta-desktop.exe", "say \"hi\"", "Película ✓ 映画", "a|b", "",
                            "trailing\\", "orvanta://play?id=1&title=x%20y|z&type=vod", std::string(40000, 'x')},
                           "C:\\users\\Ünïcode folder"};
  auto handed = claim_instance(identifier, second);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_FALSE(handed->primary);
  ASSERT_TRUE(wait_until([&] { return received.count() == 1; }));
  // The lock is held while reading so that a late call from the listener's thread cannot change
  // the vector during the comparison.
  std::lock_guard lock(received.mutex);
  EXPECT_EQ(received.starts[0].args, second.args);
  EXPECT_EQ(received.starts[0].cwd, second.cwd);
}

TEST(SingleInstance, StartsAtTheSameMomentGiveOneRunningCopy) {
  const std::string identifier = random_identifier();
  constexpr int STARTS = 6;
  std::atomic<int> ready = 0;
  std::atomic<int> primaries = 0;
  std::atomic<int> failures = 0;
  Received received;
  std::vector<std::thread> starts;
  for (int i = 0; i < STARTS; ++i) {
    starts.emplace_back([&, i] {
      // Each thread counts itself in, then yields until all six have arrived, so the six claims
      // start as close together as the scheduler allows.
      ++ready;
      while (ready.load() < STARTS) std::this_thread::yield();
      auto claim = claim_instance(identifier, {{"copy.exe", std::to_string(i)}, "C:\\"});
      if (!claim) {
        ++failures;
      } else if (claim->primary) {
        ++primaries;
        claim->primary->listen(received.take());
        claim->primary.release();  // runs as long as the test process
      }
    });
  }
  // All threads are joined before counting, so failures and primaries are final; only the
  // hand-overs may still be arriving on the listener's thread.
  for (auto& start : starts) start.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(primaries.load(), 1);
  // With exactly one primary, each of the other five starts must be handed to its listener, so the
  // count should reach STARTS - 1 = 5.
  EXPECT_TRUE(wait_until([&] { return received.count() == STARTS - 1; })) << received.count();
}

TEST(SingleInstance, OtherIdentifiersRunSideBySide) {
  auto one = claim_instance(random_identifier(), {{"one.exe"}, "C:\\"});
  auto other = claim_instance(random_identifier(), {{"other.exe"}, "C:\\"});
  ASSERT_TRUE(one && other);
  // Different identifiers name different kernel objects, so each claim becomes primary on its own.
  EXPECT_TRUE(one->primary);
  EXPECT_TRUE(other->primary);
}

}  // namespace
}  // namespace orvanta::platform::win32
