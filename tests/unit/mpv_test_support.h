#pragma once
// Helpers of the player tests: captured log lines, a scratch folder, and a
// task run to completion on its own runtime.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <spdlog/sinks/base_sink.h>

#include "log.h"

namespace orvanta::testing {

// The lines one target logs while it lives, as "level message".
class LogCapture {
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<std::string> lines;

   protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
      lines.push_back(fmt::format("{} {}", spdlog::level::to_string_view(message.level),
                                  std::string_view(message.payload.data(), message.payload.size())));
    }
    void flush_() override {}
  };

 public:
  explicit LogCapture(const std::string& target)
      : logger_(log::logger(target)), sink_(std::make_shared<Sink>()) {
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }

  std::vector<std::string> lines() {
    std::lock_guard lock(sink_mutex());
    return sink_->lines;
  }

 private:
  std::mutex& sink_mutex() {
    static std::mutex mutex;
    return mutex;
  }
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

// A fresh folder, removed with its content.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / fmt::format("orvanta-test-{:08x}", random());
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path write(const std::filesystem::path& relative, const std::string& content) {
    auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::filesystem::path path_;
};

// Runs one task on a runtime of its own until it is done.
template <typename T>
T run_task(asio::awaitable<T> task) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return future.get();
}

}  // namespace orvanta::testing
