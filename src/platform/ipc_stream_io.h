#pragma once
// The stream work both IPC backends share, over any Asio stream (a Unix
// socket, a Windows pipe handle): writing every byte and one read, each raced
// against a deadline.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "result.h"

namespace orvanta::platform {

// True once every byte is written, false when `limit` passed first: a peer
// that stops reading must not hold the writer for ever.
template <typename Stream>
asio::awaitable<Result<bool>> write_all_to(Stream& stream, std::string_view data, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (
      asio::async_write(stream, asio::buffer(data), asio::experimental::as_tuple(asio::use_awaitable)) ||
      deadline.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1) co_return false;
  auto [error, written] = std::get<0>(outcome);
  if (error) co_return fail(error.message());
  co_return true;
}

// The number of bytes read (0 when the peer closed, which `closed_by_peer`
// tells apart from a failure), or nothing when `limit` passed first.
template <typename Stream, typename ClosedByPeer>
asio::awaitable<Result<std::optional<std::size_t>>> read_once_from(Stream& stream, std::span<char> buffer,
                                                                   std::chrono::milliseconds limit,
                                                                   ClosedByPeer closed_by_peer) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (stream.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                  asio::experimental::as_tuple(asio::use_awaitable)) ||
                           deadline.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1) co_return std::optional<std::size_t>{};
  auto [error, count] = std::get<0>(outcome);
  if (closed_by_peer(error)) co_return std::optional<std::size_t>{0};
  if (error) co_return fail(error.message());
  co_return std::optional<std::size_t>{count};
}

}  // namespace orvanta::platform
