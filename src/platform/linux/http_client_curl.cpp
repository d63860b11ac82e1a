// libcurl's multi interface driven by Asio: one multi handle per execution
// context, libcurl told about socket readiness and its timeouts through the
// socket and timer callbacks, never a thread per transfer.

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include "platform/http_client.h"

namespace orvanta::platform {
namespace {

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

using Completion = std::move_only_function<void(Result<HttpReply>)>;

// One request from its set-up to its result; libcurl keeps pointers into it.
struct Transfer {
  std::uint64_t id = 0;
  std::unique_ptr<curl_slist, ListCleanup> headers;
  std::unique_ptr<CURLU, UrlCleanup> address;
  std::unique_ptr<CURL, EasyCleanup> easy;
  char error_buffer[CURL_ERROR_SIZE] = {};
  HttpReply reply;
  std::optional<std::string> failure;  // set when one of its sockets could not be watched
  Completion done;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// A header value may hold visible characters, blanks, tabs and bytes above
// 0x7F; a line break would start a header of its own.
bool valid_header_value(const std::string& value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

std::string curl_text(CURLcode code, const char* buffer) {
  return buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(code));
}

Result<std::unique_ptr<Transfer>> prepare(const std::string& url, const HttpHeaders& headers) {
  auto transfer = std::make_unique<Transfer>();
  for (const auto& [name, value] : headers) {
    if (!valid_header_value(value)) return fail(fmt::format("invalid HTTP header value for {}", name));
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* appended = curl_slist_append(transfer->headers.get(), line.c_str());
    if (appended == nullptr) return fail("out of memory");
    (void)transfer->headers.release();
    transfer->headers.reset(appended);
  }

  // The address must be absolute: libcurl alone would guess a missing scheme.
  transfer->address.reset(curl_url());
  if (!transfer->address) return fail("out of memory");
  if (CURLUcode code = curl_url_set(transfer->address.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK) {
    return fail(fmt::format("invalid URL: {}", curl_url_strerror(code)));
  }

  transfer->easy.reset(curl_easy_init());
  CURL* easy = transfer->easy.get();
  if (easy == nullptr) return fail("failed to create the HTTP client");
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer);
  curl_easy_setopt(easy, CURLOPT_CURLU, transfer->address.get());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Nothing outlives a resolution: the multi handle would keep the
  // connection for the next transfer.
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer->reply.body);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
  return transfer;
}

Result<HttpReply> outcome(Transfer& transfer, CURLcode code) {
  if (transfer.failure) return fail(*transfer.failure);
  curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &transfer.reply.status);
  if (code != CURLE_OK) {
    if (transfer.reply.status == 0) return fail(curl_text(code, transfer.error_buffer));
    transfer.reply.body_error = curl_text(code, transfer.error_buffer);
  }
  return std::move(transfer.reply);
}

// True when the socket is ready now: the reactor reports a readiness only
// when it changes, and libcurl may leave bytes unread after one action.
bool ready_now(curl_socket_t socket, int event) {
  pollfd entry{socket, static_cast<short>(event == CURL_CSELECT_IN ? POLLIN : POLLOUT), 0};
  return ::poll(&entry, 1, 0) > 0;
}

// The transfers of one execution context on one multi handle. libcurl is
// only ever called on the strand.
class CurlMulti : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit CurlMulti(asio::execution_context& context) : service(context) {
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }
  ~CurlMulti() override { shutdown(); }

  void start(const asio::any_io_executor& executor, std::unique_ptr<Transfer> transfer) {
    std::call_once(set_up_, [&] { set_up(executor); });
    asio::post(*strand_, [this, transfer = std::move(transfer)]() mutable { add(std::move(transfer)); });
  }

 private:
  // A socket that libcurl asked to watch; a new one gets a new generation,
  // so a wait of an earlier socket with the same number is told apart.
  struct Watch {
    asio::posix::stream_descriptor descriptor;
    std::uint64_t generation = 0;
    int wanted = CURL_POLL_NONE;
    bool reading = false;
    bool writing = false;
  };

  void set_up(const asio::any_io_executor& executor) {
    strand_.emplace(asio::make_strand(executor));
    timer_.emplace(*strand_);
    multi_.reset(curl_multi_init());
    if (!multi_) return;
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &CurlMulti::on_socket);
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &CurlMulti::on_timer);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
  }

  void shutdown() override {
    for (auto& [socket, watch] : watches_) (void)watch->descriptor.release();  // libcurl closes its sockets
    watches_.clear();
    timer_.reset();
    for (auto& [transfer_id, transfer] : transfers_) curl_multi_remove_handle(multi_.get(), transfer->easy.get());
    transfers_.clear();
    multi_.reset();
    // The strand's own service may be destroyed before this one.
    strand_.reset();
  }

  void add(std::unique_ptr<Transfer> transfer) {
    if (!multi_) return transfer->done(fail("failed to create the HTTP client"));
    transfer->id = ++last_id_;
    Transfer& added = *transfer;
    try {
      transfers_.try_emplace(added.id).first->second = std::move(transfer);
    } catch (const std::exception& error) {
      return transfer->done(fail(error.what()));
    }
    if (CURLMcode code = curl_multi_add_handle(multi_.get(), added.easy.get()); code != CURLM_OK) {
      auto refused = take(added.id);
      refused->done(fail(curl_multi_strerror(code)));
    }
  }

  std::unique_ptr<Transfer> take(std::uint64_t transfer_id) {
    auto found = transfers_.find(transfer_id);
    if (found == transfers_.end()) return nullptr;
    auto transfer = std::move(found->second);
    transfers_.erase(found);
    return transfer;
  }

  void finish(std::uint64_t transfer_id, CURLcode code) {
    auto transfer = take(transfer_id);
    if (!transfer) return;
    curl_multi_remove_handle(multi_.get(), transfer->easy.get());
    Result<HttpReply> result = outcome(*transfer, code);
    Completion done = std::move(transfer->done);
    transfer.reset();
    done(std::move(result));
  }

  void finish_completed() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURLcode code = message->data.result;
      Transfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      finish(transfer->id, code);
    }
  }

  void act(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi_.get(), socket, events, &running);
    finish_completed();
  }

  // Ends one transfer with a failure of its own, outside libcurl's callback.
  void fail_later(CURL* easy, std::string text) {
    Transfer* transfer = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
    if (transfer == nullptr) return;
    transfer->failure = std::move(text);
    asio::post(*strand_, [this, transfer_id = transfer->id] { finish(transfer_id, CURLE_COULDNT_CONNECT); });
  }

  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* self, void*) {
    static_cast<CurlMulti*>(self)->watch(easy, socket, what);
    return 0;  // -1 would end every transfer of the multi handle
  }

  static int on_timer(CURLM*, long timeout_ms, void* self) {
    static_cast<CurlMulti*>(self)->schedule(timeout_ms);
    return 0;
  }

  void watch(CURL* easy, curl_socket_t socket, int what) {
    auto found = watches_.find(socket);
    if (what == CURL_POLL_REMOVE) {
      if (found == watches_.end()) return;
      (void)found->second->descriptor.release();  // cancels its waits; libcurl closes the socket
      watches_.erase(found);
      return;
    }
    try {
      if (found == watches_.end()) {
        auto watch = std::make_unique<Watch>(Watch{asio::posix::stream_descriptor(*strand_, socket), ++last_generation_});
        found = watches_.emplace(socket, std::move(watch)).first;
      }
      found->second->wanted = what;
      arm(socket, *found->second);
    } catch (const std::exception& error) {
      if (found != watches_.end()) {
        (void)found->second->descriptor.release();
        watches_.erase(found);
      }
      fail_later(easy, fmt::format("cannot watch the connection: {}", error.what()));
    }
  }

  void arm(curl_socket_t socket, Watch& watch) {
    if ((watch.wanted & CURL_POLL_IN) && !watch.reading) {
      watch.reading = true;
      wait(socket, watch, CURL_CSELECT_IN);
    }
    if ((watch.wanted & CURL_POLL_OUT) && !watch.writing) {
      watch.writing = true;
      wait(socket, watch, CURL_CSELECT_OUT);
    }
  }

  void wait(curl_socket_t socket, Watch& watch, int event) {
    auto on_ready = [this, socket, generation = watch.generation, event](asio::error_code error) {
      auto found = watches_.find(socket);
      if (found == watches_.end() || found->second->generation != generation) return;
      (event == CURL_CSELECT_IN ? found->second->reading : found->second->writing) = false;
      if (error == asio::error::operation_aborted) return;
      act(socket, error ? CURL_CSELECT_ERR : event);
      found = watches_.find(socket);  // the action may have removed or replaced it
      if (found != watches_.end() && found->second->generation == generation) arm(socket, *found->second);
    };
    if (ready_now(socket, event)) {
      asio::post(*strand_, [on_ready = std::move(on_ready)]() mutable { on_ready({}); });
      return;
    }
    auto type = event == CURL_CSELECT_IN ? asio::posix::descriptor_base::wait_read
                                         : asio::posix::descriptor_base::wait_write;
    watch.descriptor.async_wait(type, std::move(on_ready));
  }

  void schedule(long timeout_ms) {
    if (!timer_) return;
    if (timeout_ms < 0) {
      timer_->cancel();
      return;
    }
    timer_->expires_after(std::chrono::milliseconds(timeout_ms));
    timer_->async_wait([this](asio::error_code error) {
      if (!error) act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  std::once_flag set_up_;
  std::optional<asio::strand<asio::any_io_executor>> strand_;
  std::optional<asio::steady_timer> timer_;
  std::unique_ptr<CURLM, MultiCleanup> multi_;
  std::unordered_map<curl_socket_t, std::unique_ptr<Watch>> watches_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;
  std::uint64_t last_id_ = 0;
  std::uint64_t last_generation_ = 0;
};

}  // namespace

asio::awaitable<Result<HttpReply>> http_get(std::string url, HttpHeaders headers) {
  auto transfer = prepare(url, headers);
  if (!transfer) co_return fail(transfer.error());
  auto executor = co_await asio::this_coro::executor;
  try {
    auto& multi = asio::use_service<CurlMulti>(asio::query(executor, asio::execution::context));
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<HttpReply>)>(
        [&multi, executor](auto handler, std::unique_ptr<Transfer> transfer) {
          auto work = asio::make_work_guard(asio::get_associated_executor(handler, executor));
          transfer->done = [handler = std::move(handler), work = std::move(work)](Result<HttpReply> reply) mutable {
            auto target = work.get_executor();
            asio::post(target, [handler = std::move(handler), reply = std::move(reply),
                                work = std::move(work)]() mutable { std::move(handler)(std::move(reply)); });
          };
          multi.start(executor, std::move(transfer));
        },
        asio::use_awaitable, std::move(*transfer));
  } catch (const std::exception& error) {
    // Whatever keeps a transfer from starting fails that request alone.
    co_return fail(error.what());
  }
}

}  // namespace orvanta::platform
