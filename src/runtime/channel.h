/*
 * An unbounded queue shared by any number of Senders and one Receiver through a reference-counted
 * Shared block, both made together by make(). Each Sender counts itself in senders when built or
 * copied and leaves the count when destroyed. send appends under the mutex and wakes the receiver.
 * receive takes the front value, ends with an empty optional once the queue is empty and no sender
 * remains, and otherwise parks one resume callback in waiter, then loops after it fires. Waking
 * posts the awaiting handler to its own executor with tracked work, so the receiver resumes there
 * and not on the sender's thread.
 */
#pragma once
// An unbounded multi-producer channel: send never blocks; receive awaits the
// next value and gives nothing once every sender is gone and the queue is empty.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

namespace orvanta::runtime {

template <typename T>
class Channel {
  struct Shared {
    std::mutex mutex;
    std::deque<T> queue;
    // Counts live Senders only; a moved-from Sender holds no Shared and is not counted.
    int senders = 0;
    // There is room for one waiter only, which is why only one receive may run at a time.
    std::move_only_function<void()> waiter;  // the receiver, when it waits
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
    Sender(const Sender& other) : Sender(other.shared_) {}
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender&) = delete;
    Sender& operator=(Sender&&) = delete;
    // The last Sender to go wakes the receiver, so it sees an empty queue with no senders and
    // ends.
    ~Sender() {
      if (!shared_) return;
      std::unique_lock lock(shared_->mutex);
      if (--shared_->senders == 0) wake(lock);
    }

    // False when the receiver is gone.
    bool send(T value) {
      std::unique_lock lock(shared_->mutex);
      // Only Senders and the Receiver hold Shared. With two senders and a receiver, use_count is 3
      // and senders is 2; once the receiver is gone both are 2, so the value is refused.
      if (shared_.use_count() == shared_->senders) return false;
      shared_->queue.push_back(std::move(value));
      wake(lock);
      return true;
    }

   private:
    void wake(std::unique_lock<std::mutex>& lock) {
      // The waiter is taken out under the lock and called after unlocking, so the handler is
      // posted without holding the mutex.
      auto waiter = std::move(shared_->waiter);
      shared_->waiter = nullptr;
      lock.unlock();
      if (waiter) waiter();
    }
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&&) = default;
    Receiver& operator=(Receiver&&) = default;

    // One receive at a time.
    asio::awaitable<std::optional<T>> receive() {
      for (;;) {
        {
          std::lock_guard lock(shared_->mutex);
          if (!shared_->queue.empty()) {
            T value = std::move(shared_->queue.front());
            shared_->queue.pop_front();
            co_return value;
          }
          if (shared_->senders == 0) co_return std::nullopt;
        }
        co_await wait_for_change(asio::use_awaitable);
      }
    }

   private:
    template <typename Token>
    auto wait_for_change(Token&& token) {
      return asio::async_initiate<Token, void()>(
          [this](auto handler) {
            auto work = asio::prefer(asio::get_associated_executor(handler),
                                     asio::execution::outstanding_work.tracked);
            std::move_only_function<void()> resume =
                [handler = std::move(handler), work]() mutable {
                  asio::post(work, std::move(handler));
                };
            std::unique_lock lock(shared_->mutex);
            // Checked again under the lock, so a value sent between receive's check and this point
            // is not missed.
            if (!shared_->queue.empty() || shared_->senders == 0) {
              lock.unlock();
              resume();
              return;
            }
            shared_->waiter = std::move(resume);
          },
          token);
    }
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> make() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace orvanta::runtime
