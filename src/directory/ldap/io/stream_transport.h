// A Transport over a plain asio byte stream: a TCP socket or a Unix-domain socket.
#pragma once

#include <utility>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "directory/ldap/io/transport.h"
#include "directory/ldap/io/transport_error.h"

namespace directory::ldap {

// Carries the Transport calls over to one owned stream. Both coroutines await with as_tuple, so an
// I/O error arrives as a value and is returned through io_failure instead of being thrown.
template <class Stream>
class StreamTransport final : public Transport {
 public:
  template <class... Args>
  explicit StreamTransport(Args&&... args) : stream_(std::forward<Args>(args)...) {}

  Stream& stream() { return stream_; }

  // Completes with whatever a single read brings, which may be less than the buffer holds.
  asio::awaitable<std::expected<std::size_t, LdapClientError>> read_some(std::span<std::byte> buffer) override {
    auto [error, size] = co_await stream_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                          asio::experimental::as_tuple(asio::use_awaitable));
    if (!error) {
      co_return size;
    }
    // asio reports the peer's orderly close as an error; callers see it as 0 bytes, so they should
    // pass a non-empty buffer.
    if (error == asio::error::eof) {
      co_return 0;
    }
    co_return std::unexpected(io_failure(error));
  }

  // async_write repeats partial writes until everything is out, so `bytes` must stay valid and no
  // other write may start until this completes.
  asio::awaitable<std::expected<void, LdapClientError>> write(std::span<const std::byte> bytes) override {
    auto [error, size] = co_await asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()),
                                                    asio::experimental::as_tuple(asio::use_awaitable));
    if (error) {
      co_return std::unexpected(io_failure(error));
    }
    co_return std::expected<void, LdapClientError>{};
  }

 private:
  Stream stream_;
};

}  // namespace directory::ldap
