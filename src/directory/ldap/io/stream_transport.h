// A Transport over any asio byte stream: a TCP socket, a TLS stream or a Unix-domain socket.
#pragma once

#include <memory>
#include <utility>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "directory/ldap/io/transport.h"
#include "directory/ldap/io/transport_error.h"

namespace directory::ldap {

template <class Stream>
class StreamTransport final : public Transport {
 public:
  // `keep_alive` outlives the stream: the TLS context that the stream's session refers to.
  template <class... Args>
  explicit StreamTransport(std::shared_ptr<void> keep_alive, Args&&... args)
      : keep_alive_(std::move(keep_alive)), stream_(std::forward<Args>(args)...) {}

  Stream& stream() { return stream_; }

  asio::awaitable<std::expected<std::size_t, LdapClientError>> read_some(std::span<std::byte> buffer) override {
    auto [error, size] = co_await stream_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                          asio::experimental::as_tuple(asio::use_awaitable));
    if (!error) {
      co_return size;
    }
    // LDAP messages delimit themselves, so a TLS stream that ends without close_notify has lost
    // nothing that a clean close would have kept.
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
      co_return 0;
    }
    co_return std::unexpected(io_failure(error));
  }

  asio::awaitable<std::expected<void, LdapClientError>> write(std::span<const std::byte> bytes) override {
    auto [error, size] = co_await asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()),
                                                    asio::experimental::as_tuple(asio::use_awaitable));
    if (error) {
      co_return std::unexpected(io_failure(error));
    }
    co_return std::expected<void, LdapClientError>{};
  }

 private:
  std::shared_ptr<void> keep_alive_;
  Stream stream_;
};

}  // namespace directory::ldap
