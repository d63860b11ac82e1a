#pragma once
// A FIFO mutex for coroutines: lock() suspends the awaiting task, never a
// thread, and a holder may keep the guard across co_await.

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

namespace orvanta::runtime {

// The turn-taking part, independent of the protected value.
class FifoLock {
 public:
  template <typename Token>
  auto async_acquire(Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this](auto handler) {
          auto work = asio::prefer(asio::get_associated_executor(handler),
                                   asio::execution::outstanding_work.tracked);
          std::move_only_function<void()> resume =
              [handler = std::move(handler), work]() mutable {
                asio::post(work, std::move(handler));
              };
          std::unique_lock lock(mutex_);
          if (!held_) {
            held_ = true;
            lock.unlock();
            resume();
            return;
          }
          waiters_.push_back(std::move(resume));
        },
        token);
  }

  // Hands the lock straight to the first waiter, so waiters are served in order.
  void release() {
    std::unique_lock lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    lock.unlock();
    next();
  }

  bool try_acquire() {
    std::lock_guard lock(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
  }

 private:
  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
};

template <typename T>
class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    void unlock() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->lock_.release();
    }

   private:
    AsyncMutex* owner_;
  };

  AsyncMutex() = default;
  explicit AsyncMutex(T value) : value_(std::move(value)) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  asio::awaitable<Guard> lock() {
    co_await lock_.async_acquire(asio::use_awaitable);
    co_return Guard(this);
  }

  // For tests and diagnostics: the guard, or an empty optional when held.
  std::optional<Guard> try_lock() {
    if (!lock_.try_acquire()) return std::nullopt;
    return Guard(this);
  }

 private:
  FifoLock lock_;
  T value_{};
};

}  // namespace orvanta::runtime
