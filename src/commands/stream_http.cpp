/*
 * Runs one HTTP GET through libcurl on a thread of its own and hands the outcome back to the
 * awaiting coroutine. http_get takes the coroutine's executor and starts a detached thread that
 * calls perform_get. The thread posts the Result back through a work guard, so the coroutine
 * resumes on that executor. perform_get checks the header values, parses the address with a URL
 * handle, runs a blocking transfer and reads the whole body into memory. The header list, URL
 * handle and transfer handle are held by unique_ptr deleters, so each early return frees what was
 * built so far.
 */
#include "commands/stream_http.h"

#include <memory>
#include <mutex>
#include <thread>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

namespace orvanta::commands::stream {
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

// libcurl's write callback. Returning the full count tells libcurl every byte was taken; any other
// count would abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// A header value may hold visible characters, blanks, tabs and bytes above
// 0x7F; a line break would start a header of its own.
bool valid_header_value(const std::string& value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    // Rejects control bytes other than tab, and DEL. "a\r\nX: y" fails here, while "café" passes
    // because its bytes are above 0x7F.
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

std::string curl_text(CURLcode code, const char* buffer) {
  // Prefers the error buffer, which holds libcurl's detailed message when it wrote one; otherwise
  // uses the generic text for the code.
  return buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(code));
}

Result<HttpReply> perform_get(const std::string& url, const HttpHeaders& headers) {
  static std::once_flag global_init;
  // curl_global_init must run once before any handle is made and must not run concurrently, so
  // call_once guards it across all threads.
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<curl_slist, ListCleanup> list;
  for (const auto& [name, value] : headers) {
    if (!valid_header_value(value)) return fail(fmt::format("invalid HTTP header value for {}", name));
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* appended = curl_slist_append(list.get(), line.c_str());
    if (appended == nullptr) return fail("out of memory");
    // curl_slist_append returns the head to keep. Releasing first stops reset from freeing the old
    // head, which may be the same list. After a failed append the old list stays owned and is
    // freed on return.
    list.release();
    list.reset(appended);
  }

  // The address must be absolute: libcurl alone would guess a missing scheme.
  std::unique_ptr<CURLU, UrlCleanup> address(curl_url());
  if (!address) return fail("out of memory");
  // With no flags, an address without a scheme, such as "example.com/x", is refused here.
  if (CURLUcode code = curl_url_set(address.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK) {
    return fail(fmt::format("invalid URL: {}", curl_url_strerror(code)));
  }

  std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
  if (!easy) return fail("failed to create the HTTP client");
  char error_buffer[CURL_ERROR_SIZE] = {};
  HttpReply reply;
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy.get(), CURLOPT_CURLU, address.get());
  curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);  // several transfers run at once on threads
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &reply.body);

  CURLcode code = curl_easy_perform(easy.get());
  // Status stays 0 when no reply head arrived, and only then is the failure the whole result.
  // Otherwise the reply keeps the head's status and whatever body arrived, with the error text in
  // body_error.
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  if (code != CURLE_OK) {
    if (reply.status == 0) return fail(curl_text(code, error_buffer));
    reply.body_error = curl_text(code, error_buffer);
  }
  return reply;
}

}  // namespace

asio::awaitable<Result<HttpReply>> http_get(std::string url, HttpHeaders headers) {
  auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<HttpReply>)>(
      [executor](auto handler, std::string url, HttpHeaders headers) {
        // The guard keeps the handler's executor from running out of work while the transfer
        // thread runs.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler, executor));
        std::thread([handler = std::move(handler), work = std::move(work), url = std::move(url),
                     headers = std::move(headers)]() mutable {
          Result<HttpReply> reply = perform_get(url, headers);
          auto target = work.get_executor();
          // Runs the handler on its own executor, not on the transfer thread.
          asio::post(target, [handler = std::move(handler), reply = std::move(reply)]() mutable {
            std::move(handler)(std::move(reply));
          });
        }).detach();
      },
      asio::use_awaitable, std::move(url), std::move(headers));
}

}  // namespace orvanta::commands::stream
