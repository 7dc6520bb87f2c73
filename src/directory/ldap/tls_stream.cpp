/*
 * Runs the client side of a TLS handshake over a socket and returns the encrypted stream as a
 * Transport. Peer verification and the expected server identity are set on the session first,
 * since the certificate is judged during the handshake. A failure to set the identity or to shake
 * hands comes back as a Tls error, and the transport is destroyed along with the socket it took
 * over.
 */
#include "directory/ldap/tls_stream.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/use_awaitable.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "directory/ldap/stream_transport.h"
#include "directory/ldap/transport_error.h"

namespace directory::ldap {

namespace {

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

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

// The overload with an error code reports a name as "not an address" instead of throwing. An IPv6
// address must come without brackets, or it would be treated as a host name.
bool is_ip_address(const std::string& host) {
  std::error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

// Host-name or IP-address checks and SNI, set on the session before the handshake.
std::expected<void, LdapClientError> expect_server(SSL* session, const std::string& host) {
  bool accepted = false;
  if (is_ip_address(host)) {
    // An address is compared with the certificate's IP entries. No server name is sent, as SNI
    // carries DNS names only.
    accepted = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), host.c_str()) == 1;
  } else {
    // A pattern such as "w*.example.com" is refused, while "*.example.com" can still match.
    SSL_set_hostflags(session, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    accepted = SSL_set1_host(session, host.c_str()) == 1 && send_server_name(session, host);
  }
  if (!accepted) {
    const unsigned long code = ERR_get_error();
    // OpenSSL's error queue may be empty, and code 0 has no useful text.
    return std::unexpected(tls_failure(code != 0 ? openssl_error_text(code) : "cannot verify a server for " + host));
  }
  return {};
}

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<Transport>, LdapClientError>> start_tls_session(
    asio::ip::tcp::socket socket, const std::string& host, std::shared_ptr<asio::ssl::context> context) {
  // Bound before the pointer is moved from; the transport's share keeps the context alive.
  auto& tls = *context;
  auto transport = std::make_unique<StreamTransport<TlsStream>>(std::move(context), std::move(socket), tls);
  TlsStream& stream = transport->stream();
  // Verification is what makes the host checks mean anything, whatever the context says.
  stream.set_verify_mode(asio::ssl::verify_peer);
  if (auto expected = expect_server(stream.native_handle(), host); !expected) {
    co_return std::unexpected(std::move(expected.error()));
  }
  auto [error] = co_await stream.async_handshake(TlsStream::client, asio::experimental::as_tuple(asio::use_awaitable));
  if (error) {
    std::string text = error_code_text(error);
    // The handshake error only says that verification failed; the verdict adds which check did.
    if (const long verdict = SSL_get_verify_result(stream.native_handle()); verdict != X509_V_OK) {
      text += " (" + std::string(X509_verify_cert_error_string(verdict)) + ")";
    }
    co_return std::unexpected(tls_failure(std::move(text)));
  }
  co_return std::move(transport);
}

}  // namespace directory::ldap
