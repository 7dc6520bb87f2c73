#include "directory/ldap/io/tls_stream.h"

#include <optional>
#include <utility>
#include <vector>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/ssl/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "directory/ldap/io/read_pacing.h"
#include "directory/ldap/io/tls_engine.h"
#include "directory/ldap/io/transport_error.h"
#include "directory/ldap/io/window_clamp.h"
#include "directory/support/openssl_error.h"

namespace directory::ldap {

namespace {

using asio::experimental::as_tuple;

asio::awaitable<bool> cancelled() {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// TLS over the socket with an engine of its own. A read decrypts what the engine's input holds
// and returns as soon as that gave something; only then does it read the socket, as the pacing
// says, taking whatever has arrived, and after it clamps the window as the long-link rule says.
// Whatever OpenSSL writes while reading (a renegotiation's handshake, the answer to a key update)
// is sent before the read waits for more. The reader and the writer share one sender, so their
// bytes never interleave on the socket.
class TlsTransport final : public Transport {
 public:
  TlsTransport(std::shared_ptr<asio::ssl::context> context, asio::ip::tcp::socket socket)
      : context_(std::move(context)),
        engine_(context_->native_handle()),
        socket_(std::move(socket)),
        gate_(socket_.get_executor()),
        progress_(socket_.get_executor()) {}

  SSL* session() const { return engine_.session(); }

  // The handshake with the server, in the shape asio's TLS stream reports failures in.
  asio::awaitable<std::error_code> handshake() {
    for (;;) {
      const TlsEngine::Outcome step = engine_.handshake();
      // Sent whatever the outcome: a failure leaves the server an alert.
      auto sent = co_await send_outgoing();
      if (step.status == TlsEngine::Status::Done) {
        co_return sent ? std::error_code{} : sent_error_;
      }
      if (step.status == TlsEngine::Status::Failed) {
        co_return step.error;
      }
      if (step.status == TlsEngine::Status::Closed) {
        co_return asio::ssl::error::stream_truncated;
      }
      if (!sent) {
        co_return sent_error_;
      }
      if (const std::error_code error = co_await receive()) {
        co_return error == asio::error::eof ? std::error_code(asio::ssl::error::stream_truncated) : error;
      }
    }
  }

  std::chrono::steady_clock::time_point last_received() const override { return pacing_.last_read(); }

  asio::awaitable<std::expected<std::size_t, LdapClientError>> read_some(std::span<std::byte> buffer) override {
    if (deferred_failure_) {
      co_return std::unexpected(*std::exchange(deferred_failure_, std::nullopt));
    }
    for (;;) {
      const TlsEngine::Outcome step = engine_.decrypt(buffer);
      if (!engine_.outgoing().empty()) {
        if (auto sent = co_await send_outgoing(); !sent) {
          co_return std::unexpected(io_failure(sent_error_));
        }
      }
      if (writer_waiting_) {
        progress_.cancel();
      }
      if (step.size > 0) {
        // What went wrong after these bytes is the next read's.
        if (step.status == TlsEngine::Status::Failed) {
          deferred_failure_ = io_failure(step.error);
        }
        co_return step.size;
      }
      if (step.status == TlsEngine::Status::Closed) {
        co_return 0;
      }
      if (step.status == TlsEngine::Status::Failed) {
        co_return std::unexpected(io_failure(step.error));
      }
      // LDAP messages delimit themselves, so a stream that ends without close_notify, even
      // within a record, has lost nothing that a clean close would have kept.
      if (socket_ended_) {
        co_return 0;
      }
      if (auto read = co_await read_socket(); !read) {
        co_return std::unexpected(std::move(read.error()));
      }
    }
  }

  asio::awaitable<std::expected<void, LdapClientError>> write(std::span<const std::byte> bytes) override {
    pacing_.request_written();
    if (read_pausing_) {
      gate_.cancel();
    }
    for (;;) {
      // A renegotiation under way takes the server's messages, which only the reader receives.
      const TlsEngine::Outcome step = SSL_in_init(session()) ? TlsEngine::Outcome{TlsEngine::Status::NeedInput}
                                                             : engine_.encrypt(bytes);
      if (step.status == TlsEngine::Status::Done) {
        break;
      }
      if (step.status != TlsEngine::Status::NeedInput) {
        co_return std::unexpected(io_failure(step.status == TlsEngine::Status::Closed
                                                 ? std::error_code(asio::error::broken_pipe)
                                                 : step.error));
      }
      if (auto sent = co_await send_outgoing(); !sent) {
        co_return std::unexpected(io_failure(sent_error_));
      }
      writer_waiting_ = true;
      progress_.expires_at(asio::steady_timer::time_point::max());
      co_await progress_.async_wait(as_tuple(asio::use_awaitable));
      writer_waiting_ = false;
      if (co_await cancelled()) {
        co_return std::unexpected(io_failure(asio::error::operation_aborted));
      }
    }
    if (auto sent = co_await send_outgoing(); !sent) {
      co_return std::unexpected(io_failure(sent_error_));
    }
    co_return std::expected<void, LdapClientError>{};
  }

 private:
  // One socket read into the engine's input, after the pause the pacing asks for.
  asio::awaitable<std::expected<void, LdapClientError>> read_socket() {
    const auto pause = pacing_.pause(ReadClock::now());
    if (pause > ReadClock::duration::zero()) {
      gate_.expires_after(pause);
      read_pausing_ = true;
      co_await gate_.async_wait(as_tuple(asio::use_awaitable));  // over, or ended by a request
      read_pausing_ = false;
      // The driver's cancellation would not reach a read started after it.
      if (co_await cancelled()) {
        co_return std::unexpected(io_failure(asio::error::operation_aborted));
      }
    }
    const std::error_code error = co_await receive();
    if (error && error != asio::error::eof) {
      co_return std::unexpected(io_failure(error));
    }
    socket_ended_ = error == asio::error::eof;
    co_return std::expected<void, LdapClientError>{};
  }

  // Reads what the socket holds into the engine's input.
  asio::awaitable<std::error_code> receive() {
    const std::span<std::byte> room = engine_.input_room();
    auto [error, size] =
        co_await socket_.async_read_some(asio::buffer(room.data(), room.size()), as_tuple(asio::use_awaitable));
    if (!error) {
      const ReadClock::time_point now = ReadClock::now();
      pacing_.socket_read(size, room.size(), now);
      window_.socket_read(socket_.native_handle(), now);
      engine_.received(size);
    }
    co_return error;
  }

  // Sends what the engine has written, unless the reader or the writer is sending already: that
  // one goes on until nothing is left. False (with sent_error_) once a send has failed.
  asio::awaitable<bool> send_outgoing() {
    while (!sending_ && !sent_error_ && !engine_.outgoing().empty()) {
      sending_ = true;
      std::swap(in_flight_, engine_.outgoing());
      auto [error, size] = co_await asio::async_write(socket_, asio::buffer(in_flight_), as_tuple(asio::use_awaitable));
      in_flight_.clear();
      sending_ = false;
      sent_error_ = error;
    }
    co_return !sent_error_;
  }

  std::shared_ptr<asio::ssl::context> context_;  // the session's verify settings live in it
  TlsEngine engine_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer gate_;      // the pause before a socket read
  asio::steady_timer progress_;  // wakes a writer that waits for the reader to finish a handshake
  ReadPacing pacing_;
  WindowClamp window_;  // how far the server may run ahead on a long link
  bool read_pausing_ = false;
  bool writer_waiting_ = false;
  bool socket_ended_ = false;
  std::optional<LdapClientError> deferred_failure_;
  std::vector<std::byte> in_flight_;
  bool sending_ = false;
  std::error_code sent_error_;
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
  SSL* session = transport->session();
  // Verification is what makes the host checks mean anything, whatever the context says.
  SSL_set_verify(session, SSL_VERIFY_PEER, SSL_get_verify_callback(session));
  if (auto expected = expect_server(session, host); !expected) {
    co_return std::unexpected(std::move(expected.error()));
  }
  if (const std::error_code error = co_await transport->handshake()) {
    std::string text = error_code_text(error);
    if (const long verdict = SSL_get_verify_result(session); verdict != X509_V_OK) {
      text += " (" + std::string(X509_verify_cert_error_string(verdict)) + ")";
    }
    co_return std::unexpected(tls_failure(std::move(text)));
  }
  co_return std::move(transport);
}

}  // namespace directory::ldap
