// spawn_mpv and kill_current against the fake mpv program.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <cstdlib>
#include <random>
#include <thread>

#include <asio/detached.hpp>
#include <asio/local/stream_protocol.hpp>
#include <gtest/gtest.h>

#include "mpv/ipc.h"
#include "mpv/process.h"
#include "platform/ipc_transport.h"
#include "runtime/sleep.h"
#include "support/env_override.h"
#include "support/wait_until.h"
#include "unit/mpv_test_support.h"

namespace orvanta::mpv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::EnvOverride;
using test_support::wait_until;
using state::MpvProcess;
using testing::LogCapture;
using testing::ScratchDir;

// Path of the fake player built with the tests; the fixtures link it under the name "mpv" so that
// spawn_mpv's search finds it as the player.
const fs::path FAKE_MPV = ORVANTA_BINARY_DIR "/tests/fakes/fake-mpv";

// Both folder lookups succeed with the same folder, so spawn_mpv looks for the player in `dir`
// first (the SpawnMpv test shows the full search order).
PlayerPaths resources_in(const fs::path& dir) {
  return PlayerPaths{.resource_dir = [dir]() -> Result<fs::path> { return dir; },
                     .executable_dir = [dir]() -> Result<fs::path> { return dir; }};
}

// A fake player started through spawn_mpv from a resource folder that holds it.
class KillCurrent : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // Two random 32-bit values, each printed as eight hex digits, give every test its own socket
    // name, so runs side by side do not share an endpoint.
    pipe = fmt::format("orvanta-mpv-test-{:08x}{:08x}", random(), random());
    // The socket path the fake listens on, derived from the name; listening() and TearDown both
    // use it.
    endpoint = *platform::ipc_endpoint_path(pipe);
    record_file = scratch.path() / "requests.txt";
    // With the fake linked as "mpv" in the scratch folder, resources_in(scratch.path()) makes
    // spawn_mpv find it as the bundled player.
    fs::create_symlink(FAKE_MPV, scratch.path() / "mpv");
  }
  // Removes the socket file, which a player ended by SIGKILL has no chance to remove itself.
  void TearDown() override { ::unlink(endpoint.c_str()); }

  MpvProcess start(std::vector<std::string> flags) {
    // The address comes first and does not begin with "-", which spawn_mpv would refuse. The fake
    // appends each request line it receives to the record file, which requests() reads back.
    std::vector<std::string> args = {"av://lavfi:testsrc", "--input-ipc-server=" + endpoint,
                                     "--fake-record=" + record_file.string()};
    args.insert(args.end(), flags.begin(), flags.end());
    auto child = spawn_mpv(resources_in(scratch.path()), args);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_TRUE(child) << child.error();
    // kill_current reaches the player through this pipe name; requests() shows the quit it sends
    // there.
    return MpvProcess{.child = std::move(*child), .pipe_name = pipe};
  }

  // The socket file's presence is the readiness signal: waiting for it makes sure the quit has
  // somewhere to go.
  bool listening() { return fs::exists(endpoint); }
  std::string requests() {
    std::ifstream file(record_file);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  std::vector<std::string> stop(LogCapture& capture) {
    // Runs kill_current to completion; try_lock().value() then requires the slot's lock to be free
    // again, and the slot must be empty.
    testing::run_task(kill_current(state));
    EXPECT_FALSE(state.process->try_lock().value()->has_value());
    return capture.lines();
  }

  ScratchDir scratch;
  std::string pipe;
  std::string endpoint;
  fs::path record_file;
  state::AppState state;
};

TEST_F(KillCurrent, EmptySlotReturnsAtOnce) {
  LogCapture capture(PROCESS_LOG_TARGET);
  EXPECT_TRUE(stop(capture).empty());
}

TEST_F(KillCurrent, AlreadyExitedSendsNothing) {
  auto record = start({"--fake-exit-after=0", "--fake-exit-code=3"});
  // try_wait errors count as "not exited yet"; the test goes on only once the handle itself has
  // seen the exit, so kill_current finds a finished child.
  ASSERT_TRUE(wait_until([&] { return record.child.try_wait().value_or(std::nullopt).has_value(); }));
  state.process->try_lock().value()->emplace(std::move(record));
  LogCapture capture(PROCESS_LOG_TARGET);
  EXPECT_EQ(stop(capture), std::vector<std::string>{"info mpv already exited before kill_current: exit code: 3"});
  // An already-exited player gets no quit request, so the record file stays empty.
  EXPECT_EQ(requests(), "");
}

TEST_F(KillCurrent, QuitsAtTheFirstCheck) {
  auto record = start({"--fake-exit-code=0"});
  ASSERT_TRUE(wait_until([&] { return listening(); }));
  state.process->try_lock().value()->emplace(std::move(record));
  LogCapture capture(PROCESS_LOG_TARGET);
  // The expected line puts kill_current's first status check at 250ms after the quit, where the
  // fake that quits at once is already seen as exited.
  EXPECT_EQ(stop(capture), std::vector<std::string>{"info mpv exited gracefully after 250ms: exit code: 0"});
  EXPECT_EQ(requests(), "{\"command\":[\"quit\"]}\n");
}

TEST_F(KillCurrent, IgnoredQuitEndsInAForcedKillWithTheSlotHeldThroughout) {
  auto record = start({"--fake-ignore-quit"});
  // Taken before the record moves into the slot, for the /proc check at the end.
  const auto pid = record.child.id();
  ASSERT_TRUE(wait_until([&] { return listening(); }));
  state.process->try_lock().value()->emplace(std::move(record));
  LogCapture capture(PROCESS_LOG_TARGET);

  asio::io_context io;
  bool stopped = false;
  // Left empty if the observer never runs, so that case is told apart from a false answer.
  std::optional<bool> slot_seen_empty_after_stop;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await kill_current(state);
    stopped = true;
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    // The observer asks for the lock only after kill_current holds it. It can get the lock only
    // once the stop has finished, so it must see stopped set and the slot empty.
    co_await runtime::async_sleep(100ms);  // the stop has taken the lock by now
    auto guard = co_await state.process->lock();
    slot_seen_empty_after_stop = stopped && !guard->has_value();
  }, asio::detached);
  io.run();

  EXPECT_EQ(slot_seen_empty_after_stop, true);
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"info mpv did not exit gracefully, force killing"});
  EXPECT_EQ(requests(), "{\"command\":[\"quit\"]}\n");
  // A zombie keeps its /proc entry, so a missing entry means the child was both killed and reaped.
  EXPECT_FALSE(fs::exists(fmt::format("/proc/{}", pid)));  // killed and reaped
}

TEST_F(KillCurrent, StatusErrorDuringTheChecksForcesTheKill) {
  auto record = start({"--fake-exit-after=0"});
  // Reaped behind the handle's back, so its status queries fail.
  ASSERT_EQ(::waitpid(static_cast<pid_t>(record.child.id()), nullptr, 0), static_cast<pid_t>(record.child.id()));
  state.process->try_lock().value()->emplace(std::move(record));
  LogCapture capture(PROCESS_LOG_TARGET);
  EXPECT_EQ(stop(capture), (std::vector<std::string>{"warning try_wait error: No child processes",
                                                     "info mpv did not exit gracefully, force killing"}));
}

TEST(SpawnMpv, SearchAndErrors) {
  ScratchDir scratch;
  const fs::path res = scratch.path() / "res";
  fs::create_directories(res);
  // The three bundled places in search order: res/mpv, res/binaries/mpv, then the project's
  // binaries folder. PATH folders are searched only after these.
  const std::string not_found = fmt::format(
      "mpv binary not found. Searched:\n  {}\n  {}\n  {}", (res / "mpv").string(), (res / "binaries/mpv").string(),
      (fs::path(ORVANTA_PROJECT_DIR) / "binaries/mpv-x86_64-unknown-linux-gnu").string());
  {
    SCOPED_TRACE("PATH unset: only the three bundled places");
    EnvOverride path("PATH", nullptr);
    auto child = spawn_mpv(resources_in(res), {"av://lavfi:testsrc"});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), not_found);
  }
  {
    SCOPED_TRACE("PATH folders are searched in order, empty entries skipped");
    fs::create_directories(scratch.path() / "empty");
    fs::create_directories(scratch.path() / "bin");
    fs::create_symlink(FAKE_MPV, scratch.path() / "bin/mpv");
    // Two empty entries lead the value and are skipped; "empty" holds no mpv, so "bin" is where
    // the player is found.
    const std::string path_value =
        fmt::format("::{}:{}", (scratch.path() / "empty").string(), (scratch.path() / "bin").string());
    EnvOverride path("PATH", path_value.c_str());
    LogCapture capture(PROCESS_LOG_TARGET);
    auto child = spawn_mpv(resources_in(res), {"av://lavfi:testsrc", "--fake-exit-after=0"});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"info Spawning mpv: " + (scratch.path() / "bin/mpv").string()});
    // --fake-exit-after=0 makes the fake exit at once, so this wait ends with exit code 0.
    auto status = testing::run_task(child->wait());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(platform::exit_status_text(*status), "exit code: 0");
  }
  {
    SCOPED_TRACE("a folder named like the executable is found and fails to start");
    // The search takes a folder of that name as found. exec on a folder fails with EACCES,
    // reported as "Permission denied".
    fs::create_directories(res / "mpv");
    auto child = spawn_mpv(resources_in(res), {"av://lavfi:testsrc"});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "Failed to spawn mpv: Permission denied");
  }
  {
    SCOPED_TRACE("the resource directory cannot be resolved");
    PlayerPaths broken{.resource_dir = []() -> Result<fs::path> { return fail("no bundle"); },
                       .executable_dir = []() -> Result<fs::path> { return fail("none"); }};
    auto child = spawn_mpv(broken, {"av://lavfi:testsrc"});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "Cannot resolve resource dir: no bundle");
  }
  {
    SCOPED_TRACE("an address that mpv would read as an option is refused");
    // mpv would parse this address as an option, so spawn_mpv refuses it before any search.
    auto child = spawn_mpv(resources_in(res), {"--script=/tmp/evil.lua"});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "Refusing to start mpv: the stream address begins with \"-\": --script=/tmp/evil.lua");
  }
}

TEST(ChildProcess, WaitAndKillWithoutBlockingTheRuntime) {
  ScratchDir scratch;
  auto child = platform::spawn_process(FAKE_MPV, {"--fake-ignore-quit"});
  ASSERT_TRUE(child) << child.error();
  // A running child reports no status yet: an empty optional, not an error.
  EXPECT_EQ(child->try_wait().value(), std::optional<platform::ExitStatus>{});

  asio::io_context io;
  std::optional<Result<platform::ExitStatus>> waited;
  bool timer_ran_while_waiting = false;
  // The timer below can fire only if this wait leaves the io_context thread free; a blocking wait
  // would stall the timer until the child ended.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { waited = co_await child->wait(); }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await runtime::async_sleep(50ms);
    timer_ran_while_waiting = !waited.has_value();
    EXPECT_TRUE(child->start_kill());
  }, asio::detached);
  io.run();

  EXPECT_TRUE(timer_ran_while_waiting);
  ASSERT_TRUE(waited && *waited);
  EXPECT_EQ(platform::exit_status_text(**waited), "signal: 9");
  // After the wait has reaped the child, try_wait returns the same status again rather than
  // failing.
  EXPECT_EQ(child->try_wait().value(), std::optional<platform::ExitStatus>(**waited));  // the status stays known
}

// The system ends the child with the program, but not with the thread that
// started it: one started from a thread that has ended still answers.
TEST_F(KillCurrent, ChildOutlivesTheThreadThatStartedIt) {
  std::optional<MpvProcess> player;
  pid_t starter = 0;
  std::thread([&] {
    // The starter thread's kernel id, used to tell when its /proc/self/task entry is gone.
    starter = ::gettid();
    player = start({"--fake-ignore-quit"});
  }).join();
  ASSERT_TRUE(wait_until([&] { return !fs::exists(fmt::format("/proc/self/task/{}", starter)); }));
  // The thread is gone, and with it any signal its end would send. A signal
  // that kills would leave the request below without an answer.
  auto answer = testing::run_task(send_command(pipe, "get-property", "pause"));
  EXPECT_TRUE(answer) << answer.error();
  EXPECT_EQ(player->child.try_wait().value(), std::optional<platform::ExitStatus>{});
  ASSERT_TRUE(player->child.start_kill());
  // Kills and reaps the player so that no process outlives the test.
  EXPECT_TRUE(testing::run_task(player->child.wait()));
}

// The descriptors a running process holds, each with what it points at.
std::map<int, std::string> open_descriptors(std::uint32_t pid) {
  std::map<int, std::string> open;
  // Each entry's name is the descriptor number and its link target is what the descriptor points
  // at.
  for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
    std::error_code error;
    // The error_code overload gives an empty path, instead of throwing, for a descriptor closed
    // between the listing and the read.
    open[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), error).string();
  }
  return open;
}

// The expected result: descriptors 0, 1 and 2 on /dev/null and no others.
const std::map<int, std::string> ONLY_THE_NULL_DEVICE = {{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};

// What a child holds once it runs. Its loader opens files for a moment
// after the exec, so the answer is awaited; an inherited descriptor stays.
std::map<int, std::string> descriptors_of_a_child() {
  auto child = platform::spawn_process("/bin/sleep", {"60"});
  // A failed spawn becomes a map that cannot equal the expected one and carries the error into the
  // failure message.
  if (!child) return {{-1, child.error()}};
  std::map<int, std::string> open;
  // The last reading is kept even when it never matches within 5 s, so a failure shows what the
  // child still held.
  wait_until([&] { return (open = open_descriptors(child->id())) == ONLY_THE_NULL_DEVICE; }, 5s);
  (void)child->start_kill();
  (void)testing::run_task(child->wait());
  return open;
}

TEST(ChildProcess, InheritsOnlyTheStandardStreams) {
  // A socket pair made without close-on-exec, as libraries make theirs.
  int pair[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Confirms the pair really lacks close-on-exec, so the child can only miss it if spawn_process
  // closes it.
  ASSERT_EQ(::fcntl(pair[0], F_GETFD) & FD_CLOEXEC, 0);
  // And a player IPC connection open during the spawn, with its server's end.
  ScratchDir scratch;
  const std::string endpoint = (scratch.path() / "ipc").string();
  asio::io_context io;
  asio::local::stream_protocol::acceptor acceptor(io, asio::local::stream_protocol::endpoint(endpoint));
  asio::local::stream_protocol::socket server_end(io);
  acceptor.async_accept(server_end, [](std::error_code) {});
  std::optional<Result<platform::IpcConnection>> client_end;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { client_end = co_await platform::ipc_connect(endpoint); },
                 asio::detached);
  io.run();
  // Both ends of the IPC connection must be open while the child is spawned.
  ASSERT_TRUE(client_end && *client_end) << (client_end ? client_end->error() : "no answer");
  ASSERT_TRUE(server_end.is_open());

  EXPECT_EQ(descriptors_of_a_child(), ONLY_THE_NULL_DEVICE);
  ::close(pair[0]);
  ::close(pair[1]);
}

// A program started with its standard streams closed: the child still gets
// all three.
TEST(ChildProcess, GetsTheStandardStreamsWhenTheProgramHasNone) {
  int saved[3];
  // The copies go to descriptors 3 and up, with close-on-exec set, so they neither refill the 0–2
  // slots nor leak into the child.
  for (int fd = 0; fd < 3; ++fd) saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  for (int fd = 0; fd < 3; ++fd) ::close(fd);
  const std::map<int, std::string> open = descriptors_of_a_child();
  // The standard streams are restored before asserting, so gtest can write its report again.
  for (int fd = 0; fd < 3; ++fd) ::dup2(saved[fd], fd);
  for (int fd : saved) ::close(fd);

  EXPECT_EQ(open, ONLY_THE_NULL_DEVICE);
}

TEST(ChildProcess, DroppingNeitherKillsNorWaits) {
  std::uint32_t pid = 0;
  {
    auto child = platform::spawn_process(FAKE_MPV, {"--fake-ignore-quit"});
    ASSERT_TRUE(child) << child.error();
    pid = child->id();
  }
  // The /proc entry stays while the child runs or is unreaped, so dropping the handle did neither;
  // the kill then ends the fake, which ignores quit.
  EXPECT_TRUE(fs::exists(fmt::format("/proc/{}", pid)));
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace
}  // namespace orvanta::mpv
