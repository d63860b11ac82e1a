// Debian's mpv, headless, with the shipped configuration folder: readiness
// query, episode data to the episodes script, a chosen episode in its file,
// a graceful stop, and a player that hangs in the middle of a request.
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <csignal>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "commands/player/control.h"

#include "mpv/config.h"
#include "mpv/ipc.h"
#include "mpv/process.h"
#include "platform/ipc_transport.h"
#include "platform/paths.h"
#include "support/env_override.h"
#include "support/wait_until.h"
#include "unit/mpv_test_support.h"

namespace orvanta::mpv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::wait_until;
using testing::LogCapture;
using testing::run_task;

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A raw IPC line, for commands that the action table does not name. The
// reply is read before closing: closing with mpv's event lines unread would
// reset the connection before mpv has read the request.
asio::awaitable<Result<void>> send_raw(std::string endpoint, std::string line) {
  auto connection = co_await platform::ipc_connect(endpoint);
  if (!connection) co_return fail(connection.error());
  auto written = co_await connection->write_all(line, 3s);
  if (!written) co_return fail(written.error());
  if (!*written) co_return fail("write timed out");
  std::array<char, 4096> reply{};
  auto read = co_await connection->read_once(reply, 3s);
  if (!read) co_return fail(read.error());
  co_return Result<void>{};
}

std::string fresh_pipe_name() {
  std::random_device random;
  return fmt::format("orvanta-mpv-{:08x}-real-test-{:08x}", random(), random());
}

// Debian's mpv (from PATH) playing a test source headless on `pipe`, with the
// configuration folder of the source tree, which the upward walk finds.
Result<platform::ChildProcess> start_headless_mpv(const std::string& pipe) {
  PlayerPaths paths{.resource_dir = []() -> Result<fs::path> { return fail("not installed"); },
                    .executable_dir = []() -> Result<fs::path> { return fs::path(ORVANTA_SOURCE_DIR) / "tests"; }};
  auto args = build_mpv_args("av://lavfi:testsrc=size=320x240:rate=10", "Test source", pipe, paths, std::nullopt,
                             false, false);
  const std::string config_dir =
      "--config-dir=" + (fs::path(ORVANTA_SOURCE_DIR) / "resources/mpv/portable_config").string();
  if (args.back() != config_dir) return fail("configuration folder: " + args.back());
  args.push_back("--vo=null");
  args.push_back("--ao=null");

  testing::ScratchDir no_bundle;
  PlayerPaths spawn_paths{.resource_dir = [&]() -> Result<fs::path> { return no_bundle.path(); },
                          .executable_dir = [&]() -> Result<fs::path> { return no_bundle.path(); }};
  return spawn_mpv(spawn_paths, args);
}

bool answers(const std::string& pipe) {
  return wait_until([&] {
    auto reply = run_task(send_command(pipe, "get-property", "pause"));
    return reply && reply->value("error", "") == "success";
  });
}

TEST(MpvReal, EpisodeChoiceAndGracefulQuit) {
  const std::string pipe = fresh_pipe_name();
  const fs::path temp = *platform::temp_dir();
  const fs::path choice_file = temp / (pipe + "-episode-select.json");
  const fs::path log_file = temp / (pipe + ".log");

  auto child = start_headless_mpv(pipe);
  ASSERT_TRUE(child) << child.error();
  state::AppState state;
  state.process->try_lock().value()->emplace(
      state::MpvProcess{.child = std::move(*child), .pipe_name = pipe, .log_path = log_file.string()});

  ASSERT_TRUE(answers(pipe)) << read_file(log_file);

  // mpv answers on its endpoint before its scripts have registered, and a
  // message to a script that is not there yet fails: wait until the episodes
  // script takes the data.
  const std::string episodes = R"({"episodes":[{"id":11,"title":"Uno"},{"id":12,"title":"Dos"}]})";
  Result<nlohmann::json> sent = fail("not sent");
  EXPECT_TRUE(wait_until([&] {
    sent = run_task(send_command(pipe, "send-episode-data", episodes));
    return sent && sent->value("error", "") == "success";
  })) << (sent ? sent->dump() : sent.error()) << read_file(log_file);
  EXPECT_TRUE(wait_until([&] {
    return read_file(log_file).find("episode list shown with 2 episodes") != std::string::npos;
  })) << read_file(log_file);

  const std::string endpoint = *platform::ipc_endpoint_path(pipe);
  auto chose = run_task(send_raw(endpoint, R"({"command":["script-message-to","orvanta_episodes","choose","2"]})" "\n"));
  ASSERT_TRUE(chose) << chose.error();
  ASSERT_TRUE(wait_until([&] { return fs::exists(choice_file); })) << read_file(log_file);
  EXPECT_EQ(nlohmann::json::parse(read_file(choice_file)), nlohmann::json::parse(R"({"id":12,"title":"Dos"})"));

  // A player still starting up may take longer to quit than the stop waits
  // for: stop one that plays.
  EXPECT_TRUE(wait_until([&] {
    auto reply = run_task(send_command(pipe, "get-time-pos", std::nullopt));
    return reply && reply->contains("data") && (*reply)["data"].is_number() && (*reply)["data"].get<double>() > 0;
  })) << read_file(log_file);

  LogCapture capture(PROCESS_LOG_TARGET);
  run_task(kill_current(state));
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("info mpv exited gracefully after ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("ms: exit code: 0")) << lines[0];

  std::error_code ignored;
  fs::remove(choice_file, ignored);
  fs::remove(log_file, ignored);
  fs::remove(endpoint, ignored);
}

// mpv answers on a socket path of the longest length it listens on; one
// byte more and it is not started at all.
TEST(MpvReal, SocketPathAtTheLimitAnswersAndOneByteMoreIsRefused) {
  const std::string pipe = fresh_pipe_name();
  for (std::size_t path_size : {106u, 107u}) {
    SCOPED_TRACE(path_size);
    testing::ScratchDir scratch;
    const std::size_t folder_size = path_size - pipe.size() - 1;
    const fs::path runtime = scratch.path() / std::string(folder_size - scratch.path().string().size() - 1, 'r');
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    test_support::EnvOverride runtime_dir("XDG_RUNTIME_DIR", runtime.c_str());
    ASSERT_EQ(platform::ipc_endpoint_path(pipe)->size(), path_size);

    auto child = start_headless_mpv(pipe);
    if (path_size == 107u) {
      ASSERT_FALSE(child);
      EXPECT_TRUE(child.error().starts_with("Refusing to start mpv: IPC socket path too long: 107 bytes"))
          << child.error();
      continue;
    }
    ASSERT_TRUE(child) << child.error();
    EXPECT_TRUE(answers(pipe)) << read_file(runtime / (pipe + ".log"));
    ASSERT_TRUE(child->start_kill());
    EXPECT_TRUE(run_task(child->wait()));
  }
}

// A player that hangs (stopped by a signal) while the page sends it more than
// its socket holds: the action fails at the write, and the commands waiting
// for the player's slot behind it are answered, with no help from outside.
TEST(MpvReal, HungPlayerFailsTheWriteAndFreesTheSlot) {
  const std::string pipe = fresh_pipe_name();
  auto child = start_headless_mpv(pipe);
  ASSERT_TRUE(child) << child.error();
  const auto pid = static_cast<pid_t>(child->id());
  state::AppState state;
  state.process->try_lock().value()->emplace(
      state::MpvProcess{.child = std::move(*child), .pipe_name = pipe, .content_id = "42", .title = "Test source"});
  ASSERT_TRUE(answers(pipe));
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);

  asio::io_context io;
  Result<nlohmann::json> action = fail("not answered");
  std::optional<commands::player::PlayerStatus> status;
  bool stopped = false;
  bool rescued = false;
  asio::steady_timer give_up(io, 60s);  // only a write without a deadline waits this long
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto [cancelled] = co_await give_up.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (!cancelled) rescued = ::kill(pid, SIGKILL) == 0;
  }, asio::detached);
  // Served in this order: the action takes the slot first.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    action = co_await commands::player::player_command(state, "seek", std::string(1 << 20, '7'));
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    status = co_await commands::player::get_player_status(state);
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await commands::player::stop_player(state);
    stopped = true;
    give_up.cancel();
  }, asio::detached);
  io.run();

  EXPECT_FALSE(rescued) << "the commands waited until mpv was killed from outside";
  ASSERT_FALSE(action);
  EXPECT_TRUE(action.error().starts_with("Pipe write error: ")) << action.error();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (commands::player::PlayerStatus{.running = true, .vod_id = "42", .title = "Test source", .last_error = std::nullopt}));
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(state.process->try_lock().value()->has_value());

  std::error_code ignored;
  fs::remove(*platform::temp_dir() / (pipe + ".log"), ignored);
  fs::remove(*platform::ipc_endpoint_path(pipe), ignored);
}

}  // namespace
}  // namespace orvanta::mpv
