// HTTP on Windows: WinHTTP, the system's own client, with the system's TLS
// and certificate store. Its asynchronous mode calls back on the system's
// thread pool; each transfer walks send, head, data and read from those
// callbacks and posts its result to the calling task's executor, so waiting
// holds no thread of ours. When the execution context shuts down, the
// transfers still running are cancelled and their results dropped, since the
// executor they would post to is gone.
#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "platform/http_client.h"
#include "platform/win32/strings_win32.h"

namespace orvanta::platform {
namespace {

using Completion = std::move_only_function<void(Result<HttpReply>)>;

std::string winhttp_error_text(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                                  nullptr);
    std::wstring message(buffer != nullptr ? buffer : L"", length);
    if (buffer != nullptr) LocalFree(buffer);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) message.pop_back();
    if (!message.empty()) return fmt::format("{} (os error {})", win32::to_utf8(message), code);
  }
  return win32::error_text(code);
}

struct InternetHandle {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using OwnedInternet = std::unique_ptr<void, InternetHandle>;

struct Transfer;

// The unfinished transfers of one execution context, and whether it still
// takes results. Its mutex also guards each transfer's `done` and
// `request_closed`.
struct Registry {
  std::mutex mutex;
  bool open = true;
  std::unordered_set<Transfer*> running;
};

// One request from its set-up to its result. It keeps itself alive until
// WinHTTP reports its request handle closed.
struct Transfer {
  std::shared_ptr<Registry> registry;
  OwnedInternet session;
  OwnedInternet connection;
  HINTERNET request = nullptr;
  bool request_closed = false;
  std::shared_ptr<Transfer> self;
  Completion done;
  HttpReply reply;
  bool head_arrived = false;
  std::optional<DWORD> content_length;
  std::vector<char> chunk;

  // The end of the body: short of its announced length when the server
  // closed the connection early.
  void finish_body() {
    if (content_length && reply.body.size() < *content_length) {
      reply.body_error = fmt::format("transfer closed with {} bytes remaining to read",
                                     *content_length - reply.body.size());
    }
    finish(std::move(reply));
  }

  // Hands the result on, unless the context has shut down, and closes the
  // request.
  void finish(Result<HttpReply> result) { settle(&result); }

  // Drops the result and closes the request.
  void abandon() { settle(nullptr); }

  // The request handle is closed once, by this or by the shutdown.
  void settle(Result<HttpReply>* result) {
    bool close = false;
    {
      // Posting under the lock: the context cannot shut down halfway.
      std::lock_guard lock(registry->mutex);
      registry->running.erase(this);
      Completion completion = std::exchange(done, nullptr);
      if (completion && result != nullptr) completion(std::move(*result));
      close = !std::exchange(request_closed, true);
    }
    if (close) WinHttpCloseHandle(request);
  }

  void fail_with(DWORD code) {
    if (head_arrived) {
      reply.body_error = winhttp_error_text(code);
      finish(std::move(reply));
    } else {
      finish(fail(winhttp_error_text(code)));
    }
  }

  void ask_for_data() {
    if (!WinHttpQueryDataAvailable(request, nullptr)) fail_with(GetLastError());
  }

  void on_status(DWORD status, void* information, DWORD length) {
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        if (!WinHttpReceiveResponse(request, nullptr)) fail_with(GetLastError());
        break;
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
        DWORD code = 0;
        DWORD size = sizeof(code);
        if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
          fail_with(GetLastError());
          break;
        }
        reply.status = static_cast<long>(code);
        head_arrived = true;
        DWORD length_value = 0;
        size = sizeof(length_value);
        if (WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                                WINHTTP_HEADER_NAME_BY_INDEX, &length_value, &size, WINHTTP_NO_HEADER_INDEX)) {
          content_length = length_value;
        }
        ask_for_data();
        break;
      }
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
        const DWORD available = *static_cast<DWORD*>(information);
        if (available == 0) {
          finish_body();
          break;
        }
        chunk.resize(available);
        if (!WinHttpReadData(request, chunk.data(), available, nullptr)) fail_with(GetLastError());
        break;
      }
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        if (length == 0) {
          finish_body();
          break;
        }
        reply.body.append(static_cast<const char*>(information), length);
        ask_for_data();
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        fail_with(static_cast<WINHTTP_ASYNC_RESULT*>(information)->dwError);
        break;
      case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        self.reset();  // the last callback of the request handle
        break;
      default:
        break;
    }
  }
};

// The transfers of one execution context.
class WinHttpTransfers : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit WinHttpTransfers(asio::execution_context& context)
      : service(context), registry_(std::make_shared<Registry>()) {}

  const std::shared_ptr<Registry>& registry() const { return registry_; }

 private:
  // Cancels what still runs; the tasks waiting for it end with the context.
  void shutdown() override {
    std::vector<Completion> dropped;
    std::vector<HINTERNET> cancelled;
    {
      std::lock_guard lock(registry_->mutex);
      registry_->open = false;
      for (Transfer* transfer : registry_->running) {
        if (transfer->done) dropped.push_back(std::exchange(transfer->done, nullptr));
        if (!std::exchange(transfer->request_closed, true)) cancelled.push_back(transfer->request);
      }
      registry_->running.clear();
    }
    for (HINTERNET request : cancelled) WinHttpCloseHandle(request);
  }

  std::shared_ptr<Registry> registry_;
};

void CALLBACK on_winhttp_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
  if (context != 0) reinterpret_cast<Transfer*>(context)->on_status(status, information, length);
}

struct UrlParts {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
  bool secure = false;
};

Result<UrlParts> split_url(const std::string& url) {
  std::wstring wide = win32::to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    const DWORD error = GetLastError();
    if (error == ERROR_WINHTTP_UNRECOGNIZED_SCHEME) return fail("Unsupported protocol");
    return fail(fmt::format("URL rejected: {}", winhttp_error_text(error)));
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return fail("Unsupported protocol");
  }
  UrlParts split;
  split.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  split.port = parts.nPort;
  split.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) split.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (split.path.empty()) split.path = L"/";
  split.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return split;
}

// Sets the transfer up and sends it; an error before anything is sent.
Result<void> start(const std::shared_ptr<Transfer>& transfer, const std::string& url, const HttpHeaders& headers) {
  auto parts = split_url(url);
  if (!parts) return fail(parts.error());
  transfer->session.reset(WinHttpOpen(L"orvanta", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!transfer->session) return fail(winhttp_error_text(GetLastError()));
  // No time limit, as the interface promises.
  WinHttpSetTimeouts(transfer->session.get(), 0, 0, 0, 0);
  transfer->connection.reset(WinHttpConnect(transfer->session.get(), parts->host.c_str(), parts->port, 0));
  if (!transfer->connection) return fail(winhttp_error_text(GetLastError()));
  transfer->request = WinHttpOpenRequest(transfer->connection.get(), L"GET", parts->path.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         parts->secure ? WINHTTP_FLAG_SECURE : 0);
  if (transfer->request == nullptr) return fail(winhttp_error_text(GetLastError()));
  // A redirect reaches the caller as it is.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(transfer->request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
  for (const auto& [name, value] : headers) {
    std::wstring line = win32::to_wide(fmt::format("{}: {}", name, value));
    if (!WinHttpAddRequestHeaders(transfer->request, line.c_str(), static_cast<DWORD>(line.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD)) {
      const DWORD error = GetLastError();
      transfer->abandon();
      return fail(winhttp_error_text(error));
    }
  }
  if (WinHttpSetStatusCallback(transfer->request, on_winhttp_status, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                   WINHTTP_CALLBACK_FLAG_HANDLES, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    const DWORD error = GetLastError();
    transfer->abandon();
    return fail(winhttp_error_text(error));
  }
  bool registered = false;
  {
    std::lock_guard lock(transfer->registry->mutex);
    if (transfer->registry->open) registered = transfer->registry->running.insert(transfer.get()).second;
  }
  if (!registered) {
    transfer->abandon();
    return fail("the execution context has shut down");
  }
  transfer->self = transfer;
  if (!WinHttpSendRequest(transfer->request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                          reinterpret_cast<DWORD_PTR>(transfer.get()))) {
    const DWORD error = GetLastError();
    transfer->abandon();  // its closing callback drops `self`
    return fail(winhttp_error_text(error));
  }
  return {};
}

}  // namespace

asio::awaitable<Result<HttpReply>> http_get(std::string url, HttpHeaders headers) {
  auto executor = co_await asio::this_coro::executor;
  auto& transfers = asio::use_service<WinHttpTransfers>(asio::query(executor, asio::execution::context));
  auto result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<HttpReply>)>(
      [&](auto handler) {
        auto transfer = std::make_shared<Transfer>();
        transfer->registry = transfers.registry();
        auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
        transfer->done = [executor, shared_handler](Result<HttpReply> outcome) {
          asio::post(executor, [shared_handler, outcome = std::move(outcome)]() mutable {
            (*shared_handler)(std::move(outcome));
          });
        };
        if (auto started = start(transfer, url, headers); !started) {
          asio::post(executor, [shared_handler, error = started.error()]() mutable {
            (*shared_handler)(Result<HttpReply>(fail(error)));
          });
        }
      },
      asio::use_awaitable);
  co_return result;
}

}  // namespace orvanta::platform
