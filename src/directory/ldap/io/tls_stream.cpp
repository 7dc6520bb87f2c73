#include "directory/ldap/io/tls_stream.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "directory/ldap/io/stream_transport.h"
#include "directory/ldap/io/transport_error.h"

namespace directory::ldap {

namespace {

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

// A read that brought at least this much is taken for part of a long answer.
constexpr std::size_t bulk_read = 8 * 1024;
// How long a read in a long answer first lets the server's output gather: longer while reads
// come back less than half full, shorter while they fill the buffer.
constexpr std::chrono::microseconds shortest_pause{50};
constexpr std::chrono::microseconds longest_pause{1000};
// This much waiting in the socket means the reader is behind: pausing would only slow it down.
constexpr std::size_t reader_behind = 1024 * 1024;

// Asio's TLS stream yields one TLS record per read, and servers tend to send one record per
// message: the 100,000 entries of a search would take as many trips through the event loop.
// So each read goes on to decrypt the records that have already arrived, and to take what the
// socket holds, until the buffer is full.
//
// Servers also tend to write each message on its own, without delay. A reader that keeps up
// gets each one in a TCP segment of its own, and the server pays for every segment, on
// loopback the receiving side's work too, twice what a slower reader costs it. While the reader
// lags behind, unacknowledged writes pile up at the server and go out in large segments. So
// within a long answer each read first pauses briefly, unless the reader is behind already,
// and the pause adapts until reads come back about full.
class TlsTransport final : public Transport {
 public:
  TlsTransport(std::shared_ptr<asio::ssl::context> context, asio::ip::tcp::socket socket)
      : stream_(context, std::move(socket), *context), pause_(stream().get_executor()) {}

  TlsStream& stream() { return stream_.stream(); }

  asio::awaitable<std::expected<std::size_t, LdapClientError>> read_some(std::span<std::byte> buffer) override {
    if (deferred_failure_) {
      co_return std::unexpected(*std::exchange(deferred_failure_, std::nullopt));
    }
    if (deferred_end_) {
      deferred_end_ = false;
      co_return 0;
    }
    if (last_read_ >= bulk_read && waiting_bytes() < reader_behind) {
      pause_.expires_after(pause_length_);
      // Only a cancellation ends the pause early, and it would not reach a read started after it.
      if (auto [cancelled] = co_await pause_.async_wait(asio::experimental::as_tuple(asio::use_awaitable)); cancelled) {
        co_return std::unexpected(io_failure(cancelled));
      }
    }
    auto read = co_await stream_.read_some(buffer);
    if (read && *read > 0) {
      *read += read_received(buffer.subspan(*read));
      co_await read_waiting(buffer, *read);
    }
    last_read_ = read ? *read : 0;
    if (last_read_ >= bulk_read) {
      pace(last_read_, buffer.size());
    }
    co_return read;
  }

  asio::awaitable<std::expected<void, LdapClientError>> write(std::span<const std::byte> bytes) override {
    return stream_.write(bytes);
  }

 private:
  // Decrypts into `room` what OpenSSL can without reading the socket. A failure here belongs to
  // bytes after those already read, so it is reported by the next read.
  std::size_t read_received(std::span<std::byte> room) {
    SSL* session = stream().native_handle();
    std::size_t filled = 0;
    while (filled < room.size()) {
      std::size_t size = 0;
      const int status = SSL_read_ex(session, room.data() + filled, room.size() - filled, &size);
      if (status != 1) {
        if (SSL_get_error(session, status) == SSL_ERROR_SSL) {
          deferred_failure_ = io_failure(std::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category()));
        }
        // Anything else (more bytes wanted, the peer's close) the next read meets by itself.
        ERR_clear_error();
        break;
      }
      filled += size;
    }
    return filled;
  }

  void pace(std::size_t read, std::size_t room) {
    if (read == room) {
      pause_length_ = std::max(shortest_pause, pause_length_ / 2);
    } else if (read < room / 2) {
      pause_length_ = std::min(longest_pause, pause_length_ * 2);
    }
  }

  std::size_t waiting_bytes() {
    std::error_code unknown;
    const std::size_t waiting = stream().next_layer().available(unknown);
    return unknown ? 0 : waiting;
  }

  // Adds to the `filled` bytes of `buffer` what the socket already holds. The end of the stream
  // or a failure belongs after those bytes, so the next read reports it.
  asio::awaitable<void> read_waiting(std::span<std::byte> buffer, std::size_t& filled) {
    while (filled < buffer.size() && waiting_bytes() > 0) {
      auto more = co_await stream_.read_some(buffer.subspan(filled));
      if (!more) {
        deferred_failure_ = std::move(more.error());
        co_return;
      }
      if (*more == 0) {
        deferred_end_ = true;
        co_return;
      }
      filled += *more;
      filled += read_received(buffer.subspan(filled));
    }
  }

  StreamTransport<TlsStream> stream_;
  asio::steady_timer pause_;
  std::optional<LdapClientError> deferred_failure_;
  bool deferred_end_ = false;
  std::size_t last_read_ = 0;
  std::chrono::microseconds pause_length_ = 2 * shortest_pause;
};

LdapClientError tls_failure(std::string text) {
  return LdapClientError::of(LdapClientError::Kind::Tls, std::move(text));
}

// The OpenSSL macro hides a C cast.
bool send_server_name(SSL* session, const std::string& host) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
  return SSL_set_tlsext_host_name(session, host.c_str()) == 1;
#pragma GCC diagnostic pop
}

bool is_ip_address(const std::string& host) {
  std::error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

// Host-name or IP-address checks and SNI, set on the session before the handshake.
std::expected<void, LdapClientError> expect_server(SSL* session, const std::string& host) {
  bool accepted = false;
  if (is_ip_address(host)) {
    accepted = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), host.c_str()) == 1;
  } else {
    SSL_set_hostflags(session, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    accepted = SSL_set1_host(session, host.c_str()) == 1 && send_server_name(session, host);
  }
  if (!accepted) {
    const unsigned long code = ERR_get_error();
    return std::unexpected(tls_failure(code != 0 ? openssl_error_code_text(code) : "cannot verify a server for " + host));
  }
  return {};
}

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<Transport>, LdapClientError>> start_tls_session(
    asio::ip::tcp::socket socket, const std::string& host, std::shared_ptr<asio::ssl::context> context) {
  auto transport = std::make_unique<TlsTransport>(std::move(context), std::move(socket));
  TlsStream& stream = transport->stream();
  // Verification is what makes the host checks mean anything, whatever the context says.
  stream.set_verify_mode(asio::ssl::verify_peer);
  if (auto expected = expect_server(stream.native_handle(), host); !expected) {
    co_return std::unexpected(std::move(expected.error()));
  }
  auto [error] = co_await stream.async_handshake(TlsStream::client, asio::experimental::as_tuple(asio::use_awaitable));
  if (error) {
    std::string text = error_code_text(error);
    if (const long verdict = SSL_get_verify_result(stream.native_handle()); verdict != X509_V_OK) {
      text += " (" + std::string(X509_verify_cert_error_string(verdict)) + ")";
    }
    co_return std::unexpected(tls_failure(std::move(text)));
  }
  co_return std::move(transport);
}

}  // namespace directory::ldap
