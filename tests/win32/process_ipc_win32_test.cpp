// The player's process and its named pipe on Windows, against the fake mpv
// program built for Windows: send_command's cases, kill_current's paths, the
// executable search and the child process handle.
#include <windows.h>

#include <chrono>
#include <random>
#include <thread>

#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "mpv/ipc.h"
#include "mpv/process.h"
#include "platform/child_process.h"
#include "platform/ipc_transport.h"
#include "platform/mpv_host.h"
#include "runtime/sleep.h"
#include "support/env_override.h"
#include "support/wait_until.h"
#include "unit/mpv_test_support.h"

namespace orvanta::mpv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::wait_until;
using state::MpvProcess;
using testing::LogCapture;
using testing::ScratchDir;

const fs::path FAKE_MPV = FAKE_MPV_EXE;

// Two 32-bit random values, each printed as eight zero-padded hex digits, give every test its own
// pipe name; for example 0x1a and 0xff give "orvanta-mpv-test-0000001a000000ff".
std::string random_pipe_name() {
  std::random_device random;
  return fmt::format("orvanta-mpv-test-{:08x}{:08x}", random(), random());
}

// The pipe has an instance waiting for a client (asks without connecting).
bool listening(const std::string& endpoint) {
  // The widening copies byte by byte, which is right only for ASCII text such as the endpoints
  // built from random_pipe_name.
  const std::wstring path(endpoint.begin(), endpoint.end());
  // A zero timeout makes WaitNamedPipeW return at once: nonzero means an instance is free,
  // ERROR_SEM_TIMEOUT means the pipe exists but none was free, and any other failure, such as no
  // pipe of that name, counts as not listening.
  return WaitNamedPipeW(path.c_str(), 0) != 0 || GetLastError() == ERROR_SEM_TIMEOUT;
}

// Both lookups return the same folder, so spawn_mpv's bundled places are all searched under dir.
PlayerPaths resources_in(const fs::path& dir) {
  return PlayerPaths{.resource_dir = [dir]() -> Result<fs::path> { return dir; },
                     .executable_dir = [dir]() -> Result<fs::path> { return dir; }};
}

// A fake player serving a fresh pipe.
struct FakePlayer {
  // endpoint's initializer reads pipe, which works because pipe is declared first; the endpoint is
  // dereferenced unchecked, relying on random_pipe_name giving a name ipc_endpoint_path accepts.
  explicit FakePlayer(std::vector<std::string> flags) : pipe(random_pipe_name()), endpoint(*platform::ipc_endpoint_path(pipe)) {
    flags.insert(flags.begin(), "--input-ipc-server=" + endpoint);
    auto started = platform::spawn_process(FAKE_MPV, flags);
    EXPECT_TRUE(started) << started.error();
    child.emplace(std::move(*started));
  }
  ~FakePlayer() {
    // An error from try_wait becomes nullopt through value_or, so a child whose state cannot be
    // read is killed like a running one; a child that already exited is left alone.
    if (child && child->try_wait().value_or(std::nullopt) == std::nullopt) {
      (void)child->start_kill();
      (void)testing::run_task(child->wait());
    }
  }
  std::string pipe;
  std::string endpoint;
  std::optional<platform::ChildProcess> child;
};

TEST(PipeIpc, EndpointIsTheNamedPipe) {
  // The name goes under the local pipe namespace; an empty name and one holding a backslash are
  // both refused.
  EXPECT_EQ(*platform::ipc_endpoint_path("orvanta-mpv-x"), "\\\\.\\pipe\\orvanta-mpv-x");
  for (const char* bad : {"", "a\\b"}) EXPECT_FALSE(platform::ipc_endpoint_path(bad)) << bad;
}

TEST(PipeIpc, RequestsAndRepliesOverThePipe) {
  FakePlayer player({});
  ASSERT_TRUE(wait_until([&] { return listening(player.endpoint); }));
  auto reply = testing::run_task(send_command(player.pipe, "get-property", "pause"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->dump(), R"({"data":false,"error":"success"})");

  // Each request on a connection of its own, the server's instances reused.
  auto again = testing::run_task(send_command(player.pipe, "volume", "80"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->dump(), R"({"error":"success"})");

  // mpv closes its end after "quit": no bytes, read as success.
  auto quit = testing::run_task(send_command(player.pipe, "quit"));
  ASSERT_TRUE(quit) << quit.error();
  EXPECT_EQ(quit->dump(), R"({"status":"ok"})");
  // Waiting confirms the fake really exits after answering quit.
  auto status = testing::run_task(player.child->wait());
  ASSERT_TRUE(status) << status.error();
}

TEST(PipeIpc, SilentPlayerTimesOut) {
  FakePlayer player({"--fake-no-answer"});
  ASSERT_TRUE(wait_until([&] { return listening(player.endpoint); }));
  const auto started = std::chrono::steady_clock::now();
  auto reply = testing::run_task(send_command(player.pipe, "pause"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "mpv IPC response timeout");
  // The failure may come no sooner than IPC_RESPONSE_TIMEOUT, so the client waited out the whole
  // timeout before giving up.
  EXPECT_GE(std::chrono::steady_clock::now() - started, IPC_RESPONSE_TIMEOUT);
}

// A server end that never reads, like a player that hangs: a request bigger
// than the pipe's buffer fails at the write instead of waiting for room. A
// client may open an instance that the server has not yet connected.
TEST(PipeIpc, ServerThatNeverReadsFailsTheWrite) {
  const std::string pipe = random_pipe_name();
  const std::string endpoint = *platform::ipc_endpoint_path(pipe);
  const std::wstring path(endpoint.begin(), endpoint.end());
  // One mebibyte, far more than the pipe's 4096-byte buffers, so the write cannot finish while
  // nobody reads.
  const std::string value(1 << 20, '5');
  // A single instance, never connected with ConnectNamedPipe, whose server side reads nothing
  // until the checks below.
  HANDLE server = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);

  asio::io_context io;
  asio::steady_timer give_up(io, 60s);  // only a write without a deadline waits this long
  bool server_open = true;
  // The watchdog: when the timer fires rather than being cancelled, closing the server handle
  // breaks any write still blocked, and server_open records that this happened.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    // as_tuple delivers cancellation as an error code instead of throwing; a set error code means
    // give_up.cancel() ran.
    auto [cancelled] = co_await give_up.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (!cancelled) {
      CloseHandle(server);  // ends such a write with a broken pipe
      server_open = false;
    }
  }, asio::detached);
  // Starts as a failure so the assertion still fails if the request coroutine never assigns a
  // reply.
  Result<nlohmann::json> reply = fail("no reply");
  bool server_still_open = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    reply = co_await send_command(pipe, "seek", value);
    // Read before cancelling the timer: true means send_command returned by itself, before the
    // watchdog closed the server.
    server_still_open = server_open;
    give_up.cancel();
  }, asio::detached);
  // Runs both coroutines on this thread until the request ends and cancels the timer, or the timer
  // fires.
  io.run();

  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("Pipe write error: ")) << reply.error();
  EXPECT_TRUE(server_still_open) << "the write ended only when the server went away";
  ASSERT_TRUE(server_open);

  // The request's end is closed: a broken pipe after whatever part of the
  // request had reached the pipe before the write was given up.
  std::string received;
  std::vector<char> buffer(65536);
  DWORD count = 0;
  // Drains synchronously what reached the buffer; with the client's end closed, ReadFile fails
  // once the data is used up.
  while (ReadFile(server, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr) && count > 0) {
    received.append(buffer.data(), count);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(server);
  // The request exactly as written to the pipe, value then "absolute" and a line feed; what
  // arrived must be a strict prefix of it.
  const std::string request = R"({"command":["seek",")" + value + R"(","absolute"]})" "\n";
  EXPECT_TRUE(request.starts_with(received)) << received.substr(0, 40);
  EXPECT_LT(received.size(), request.size());
}

TEST(PipeIpc, NoServerGivesTheConnectionErrorAfterEveryPause) {
  const std::string pipe = random_pipe_name();
  const auto started = std::chrono::steady_clock::now();
  auto reply = testing::run_task(send_command(pipe, "quit"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Cannot connect to mpv pipe: \\\\.\\pipe\\" + pipe);
  // The connection error may only come after at least 3150ms, so the client kept retrying with
  // pauses rather than failing at its first attempt.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3150ms);
}

// A second handle on a process, to read its exit code after its own handle
// has been dropped.
class win32_process {
 public:
  // Only synchronize and limited query rights, enough to wait and read the exit code; a failed
  // open leaves handle_ null.
  explicit win32_process(std::uint32_t id)
      : handle_(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id)) {}
  ~win32_process() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  std::optional<DWORD> exit_code() const {
    DWORD code = 0;
    // The zero-timeout wait comes first because a live process reports STILL_ACTIVE from
    // GetExitCodeProcess, which would pass for an exit code.
    if (WaitForSingleObject(handle_, 0) != WAIT_OBJECT_0 || !GetExitCodeProcess(handle_, &code)) return std::nullopt;
    return code;
  }

 private:
  HANDLE handle_;
};

// A fake player started through spawn_mpv from a resource folder that holds it.
class KillCurrent : public ::testing::Test {
 protected:
  void SetUp() override {
    pipe = random_pipe_name();
    endpoint = *platform::ipc_endpoint_path(pipe);
    record_file = scratch.path() / "requests.txt";
    // Copied as mpv.exe into the folder resources_in gives spawn_mpv, so the first bundled place
    // finds it.
    fs::copy_file(FAKE_MPV, scratch.path() / "mpv.exe");
  }

  MpvProcess start(std::vector<std::string> flags) {
    // The fake writes each request it receives to record_file, which requests() reads back.
    std::vector<std::string> args = {"av://lavfi:testsrc", "--input-ipc-server=" + endpoint,
                                     "--fake-record=" + record_file.string()};
    args.insert(args.end(), flags.begin(), flags.end());
    auto child = spawn_mpv(resources_in(scratch.path()), args);
    EXPECT_TRUE(child) << child.error();
    // The record keeps the pipe name, not the endpoint, since send_command takes the name.
    return MpvProcess{.child = std::move(*child), .pipe_name = pipe};
  }
  std::string requests() {
    std::ifstream file(record_file);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  std::vector<std::string> stop(LogCapture& capture) {
    testing::run_task(kill_current(state));
    // Whatever path kill_current took, the slot must be empty afterwards; the captured log lines
    // are returned for the caller to compare.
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
  // The record is only handed to the state once the fake has exited on its own, so kill_current
  // finds a process already ended.
  ASSERT_TRUE(wait_until([&] { return record.child.try_wait().value_or(std::nullopt).has_value(); }));
  state.process->try_lock().value()->emplace(std::move(record));
  LogCapture capture(PROCESS_LOG_TARGET);
  EXPECT_EQ(stop(capture), std::vector<std::string>{"info mpv already exited before kill_current: exit code: 3"});
  // An empty record proves no quit request was sent to the dead player.
  EXPECT_EQ(requests(), "");
}

TEST_F(KillCurrent, QuitsAtTheFirstCheck) {
  auto record = start({});
  ASSERT_TRUE(wait_until([&] { return listening(endpoint); }));
  state.process->try_lock().value()->emplace(std::move(record));
  LogCapture capture(PROCESS_LOG_TARGET);
  EXPECT_EQ(stop(capture), std::vector<std::string>{"info mpv exited gracefully after 250ms: exit code: 0"});
  EXPECT_EQ(requests(), "{\"command\":[\"quit\"]}\n");
}

TEST_F(KillCurrent, IgnoredQuitEndsInTerminateProcessWithExitCodeOne) {
  auto record = start({"--fake-ignore-quit"});
  ASSERT_TRUE(wait_until([&] { return listening(endpoint); }));
  // Opened before the record moves into the state, so the exit code of 1 from the forced kill can
  // still be read after kill_current drops its own handle.
  win32_process watcher(record.child.id());
  state.process->try_lock().value()->emplace(std::move(record));
  LogCapture capture(PROCESS_LOG_TARGET);
  EXPECT_EQ(stop(capture), std::vector<std::string>{"info mpv did not exit gracefully, force killing"});
  EXPECT_EQ(requests(), "{\"command\":[\"quit\"]}\n");
  EXPECT_EQ(watcher.exit_code(), std::optional<DWORD>(1));
}

TEST(ExitStatus, CodesWithTheTopBitSetAreHexadecimal) {
  // An access violation's status, as a crashed player ends.
  auto child = platform::spawn_process(FAKE_MPV, {"--fake-exit-after=0", "--fake-exit-code=-1073741819"});
  ASSERT_TRUE(child) << child.error();
  auto status = testing::run_task(child->wait());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(platform::exit_status_text(*status), "exit code: 0xc0000005");
  EXPECT_EQ(platform::exit_status_debug(*status), "ExitStatus(ExitStatus(3221225477))");
}

TEST(SpawnMpv, SearchAndErrors) {
  ScratchDir scratch;
  const fs::path res = scratch.path() / "res";
  fs::create_directories(res);
  // The expected message lists the three bundled places in search order: the resource folder, its
  // binaries subfolder, then the project's binaries folder with the target-named executable.
  const std::string not_found = fmt::format(
      "mpv binary not found. Searched:\n  {}\n  {}\n  {}", (res / "mpv.exe").string(),
      (res / "binaries" / "mpv.exe").string(),
      (fs::path(ORVANTA_PROJECT_DIR) / "binaries" / "mpv-x86_64-pc-windows-msvc.exe").string());
  {
    SCOPED_TRACE("PATH unset: only the three bundled places");
    test_support::EnvOverride path("PATH", nullptr);
    auto child = spawn_mpv(resources_in(res), {"av://lavfi:testsrc"});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), not_found);
  }
  {
    SCOPED_TRACE("PATH split at semicolons, quotes removed, empty entries skipped");
    const fs::path odd = scratch.path() / "b;in";
    fs::create_directories(scratch.path() / "empty");
    fs::create_directories(odd);
    fs::copy_file(FAKE_MPV, odd / "mpv.exe");
    // Two empty entries first, then a folder without the player, an empty entry, and a quoted
    // folder whose name holds a semicolon; only the quotes keep that name one entry, and the log
    // must show it was chosen.
    const std::string value = fmt::format(";;{};\"{}\"", (scratch.path() / "empty").string(), odd.string());
    test_support::EnvOverride path("PATH", value.c_str());
    LogCapture capture(PROCESS_LOG_TARGET);
    auto child = spawn_mpv(resources_in(res), {"av://lavfi:testsrc", "--fake-exit-after=0"});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"info Spawning mpv: " + (odd / "mpv.exe").string()});
    auto status = testing::run_task(child->wait());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(platform::exit_status_text(*status), "exit code: 0");
  }
  {
    SCOPED_TRACE("a folder named like the executable is found and fails to start");
    // A folder named mpv.exe in the first place counts as found, so the failure comes from
    // starting it and carries the OS error number.
    fs::create_directories(res / "mpv.exe");
    auto child = spawn_mpv(resources_in(res), {"av://lavfi:testsrc"});
    ASSERT_FALSE(child);
    EXPECT_TRUE(child.error().starts_with("Failed to spawn mpv: ")) << child.error();
    EXPECT_NE(child.error().find("(os error "), std::string::npos) << child.error();
  }
}

// Arguments reach the child as they were given, blanks, quotes and
// backslashes included.
TEST(ChildProcess, ArgumentsSurviveTheCommandLine) {
  ScratchDir scratch;
  const fs::path record = scratch.path() / "args.txt";
  const std::string endpoint = *platform::ipc_endpoint_path(random_pipe_name());
  // Quotes, a doubled backslash and a trailing backslash, the characters that need escaping on the
  // way to the child.
  const std::string title = R"(Title with "quotes" and a \\ back\slash\)";
  auto child = platform::spawn_process(
      FAKE_MPV, {"--input-ipc-server=" + endpoint, "--fake-record=" + record.string(), "--fake-ignore-quit"});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(wait_until([&] { return listening(endpoint); }));
  // The fake records what it is sent; the title travels as one JSON string.
  const std::string pipe = endpoint.substr(std::string("\\\\.\\pipe\\").size());
  auto reply = testing::run_task(send_command(pipe, "send-episode-data", title));
  ASSERT_TRUE(reply) << reply.error();
  std::ifstream file(record);
  std::string line;
  std::getline(file, line);
  // Comparing the parsed JSON undoes the escaping, so the title must come back unchanged.
  EXPECT_EQ(nlohmann::json::parse(line)["command"][3], title);
  EXPECT_TRUE(child->start_kill());
  auto status = testing::run_task(child->wait());
  ASSERT_TRUE(status) << status.error();
  // start_kill ends the child with exit code 1, as asserted here and in the waiting test below.
  EXPECT_EQ(platform::exit_status_text(*status), "exit code: 1");
}

TEST(ChildProcess, WaitAndKillWithoutBlockingTheRuntime) {
  auto child = platform::spawn_process(FAKE_MPV, {"--fake-ignore-quit"});
  ASSERT_TRUE(child) << child.error();
  // A freshly started child that ignores quit is still running: try_wait gives an empty optional,
  // not an error.
  EXPECT_EQ(child->try_wait().value(), std::optional<platform::ExitStatus>{});

  asio::io_context io;
  std::optional<Result<platform::ExitStatus>> waited;
  bool timer_ran_while_waiting = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { waited = co_await child->wait(); }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await runtime::async_sleep(50ms);
    // True only if the 50ms sleep finished while wait() was still pending, which shows waiting
    // does not block the io_context's only thread.
    timer_ran_while_waiting = !waited.has_value();
    EXPECT_TRUE(child->start_kill());
  }, asio::detached);
  io.run();

  EXPECT_TRUE(timer_ran_while_waiting);
  ASSERT_TRUE(waited && *waited);
  EXPECT_EQ(platform::exit_status_text(**waited), "exit code: 1");
  // Once waited, try_wait keeps reporting the same status.
  EXPECT_EQ(child->try_wait().value(), std::optional<platform::ExitStatus>(**waited));
}

}  // namespace
}  // namespace orvanta::mpv
