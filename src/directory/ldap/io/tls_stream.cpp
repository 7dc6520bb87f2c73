#include "directory/ldap/io/tls_stream.h"

#include <optional>
#include <utility>
#include <variant>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "directory/ldap/io/tls_session.h"
#include "directory/support/openssl_error.h"

namespace directory::ldap {

namespace {

using asio::experimental::as_tuple;

asio::awaitable<bool> cancelled() {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// TLS over the socket: the session decides every step, and this only carries the steps out, one
// timer per side for its waits. A side's step that asks for it ends the other side's wait.
class TlsTransport final : public Transport {
 public:
  TlsTransport(std::shared_ptr<asio::ssl::context> context, asio::ip::tcp::socket socket)
      : context_(std::move(context)),
        session_(context_->native_handle()),
        socket_(std::move(socket)),
        reader_timer_(socket_.get_executor()),
        writer_timer_(socket_.get_executor()) {}

  SSL* session() const { return session_.native_handle(); }

  asio::awaitable<std::expected<void, LdapClientError>> handshake() {
    TlsStep step = session_.handshake();
    if (auto end = outcome(TlsSide::Reader, step)) {
      co_return nothing_but_failure(std::move(*end));
    }
    co_return nothing_but_failure(co_await carry_out(TlsSide::Reader, std::move(step)));
  }

  std::chrono::steady_clock::time_point last_received() const override { return session_.last_received(); }

  asio::awaitable<std::expected<std::size_t, LdapClientError>> read_some(std::span<std::byte> buffer) override {
    TlsStep step = session_.read(buffer, ReadClock::now());
    // Most reads find their bytes in what the last socket read brought: no frame for the steps.
    if (auto end = outcome(TlsSide::Reader, step)) {
      co_return std::move(*end);
    }
    co_return co_await carry_out(TlsSide::Reader, std::move(step));
  }

  asio::awaitable<std::expected<void, LdapClientError>> write(std::span<const std::byte> bytes) override {
    TlsStep step = session_.write(bytes);
    if (auto end = outcome(TlsSide::Writer, step)) {
      co_return nothing_but_failure(std::move(*end));
    }
    co_return nothing_but_failure(co_await carry_out(TlsSide::Writer, std::move(step)));
  }

 private:
  using Outcome = std::expected<std::size_t, LdapClientError>;

  static std::expected<void, LdapClientError> nothing_but_failure(Outcome outcome) {
    if (!outcome) {
      return std::unexpected(std::move(outcome.error()));
    }
    return {};
  }

  asio::steady_timer& timer_of(TlsSide side) { return side == TlsSide::Reader ? reader_timer_ : writer_timer_; }

  // Ends the other side's wait when the step asks; what the operation ends with when the step
  // is its last (for a read, the size it hands on).
  std::optional<Outcome> outcome(TlsSide side, TlsStep& step) {
    if (step.wake_other) {
      timer_of(side == TlsSide::Reader ? TlsSide::Writer : TlsSide::Reader).cancel();
    }
    if (const auto* finish = std::get_if<tls_action::Finish>(&step.action)) {
      return Outcome{finish->size};
    }
    if (auto* fail = std::get_if<tls_action::Fail>(&step.action)) {
      return std::unexpected(std::move(fail->error));
    }
    return std::nullopt;
  }

  // Carries out `step`, a socket operation or a wait, and those after it until one ends the
  // operation.
  asio::awaitable<Outcome> carry_out(TlsSide side, TlsStep step) {
    for (;;) {
      if (const auto* send = std::get_if<tls_action::Send>(&step.action)) {
        auto [error, size] = co_await asio::async_write(socket_, asio::buffer(send->bytes.data(), send->bytes.size()),
                                                        as_tuple(asio::use_awaitable));
        step = session_.sent(side, error, ReadClock::now());
      } else if (const auto* receive = std::get_if<tls_action::Receive>(&step.action)) {
        auto [error, size] = co_await socket_.async_read_some(asio::buffer(receive->room.data(), receive->room.size()),
                                                              as_tuple(asio::use_awaitable));
        step = session_.received(error, size, ReadClock::now());
      } else {
        asio::steady_timer& timer = timer_of(side);
        timer.expires_at(std::get<tls_action::Wait>(step.action).until);
        co_await timer.async_wait(as_tuple(asio::use_awaitable));  // over, or ended by the other side
        step = session_.waited(side, co_await cancelled());
      }
      if (auto end = outcome(side, step)) {
        co_return std::move(*end);
      }
    }
  }

  std::shared_ptr<asio::ssl::context> context_;  // the session's verify settings live in it
  TlsSession session_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer reader_timer_;
  asio::steady_timer writer_timer_;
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
  if (auto handshake = co_await transport->handshake(); !handshake) {
    co_return std::unexpected(std::move(handshake.error()));
  }
  co_return std::move(transport);
}

}  // namespace directory::ldap
