#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <asio/post.hpp>

#include "directory/ldap/url/url.h"
#include "directory/log/log.h"
#include "directory/log/targets.h"
#include "directory/session/base_dn.h"
#include "directory/session/load_tls_material.h"
#include "directory/session/session.h"
#include "directory/tls/certificate_validity.h"
#include "directory/tls/tls_configuration.h"

namespace directory {
namespace {

// The Who am I? extended operation of RFC 4532.
constexpr std::string_view who_am_i_oid = "1.3.6.1.4.1.4203.1.11.3";

CertificateFacts facts_of(const TlsMaterial& material) {
  return {validity_period(*material.client_certificate), material.more_in_ca_file};
}

// Whatever failed, the certificates may be behind it, which the server's answer does not always
// show; what the handshake made of the server's certificate says which of them to look at.
std::unexpected<DirectoryConnectError> ldap_failure(ldap::LdapClientError error, const CertificateFacts& facts,
                                                    const ServerVerification& verification) {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return std::unexpected(DirectoryConnectError{
      DirectoryConnectError::Ldap{std::move(error), certificate_hint(facts, verification.verdict(), now)}});
}

// SASL EXTERNAL without an authorization identity: the server takes the identity the lower
// layer established (the TLS client certificate, or the peer over a Unix socket).
// A URL that does not parse has no TLS either: it fails when the connection opens.
bool uses_tls(std::string_view url) {
  const auto endpoint = ldap::endpoint_of(url);
  const auto* tcp = endpoint ? std::get_if<ldap::TcpEndpoint>(&*endpoint) : nullptr;
  return tcp != nullptr && tcp->tls;
}

ldap::BindRequest sasl_external_bind() { return {.name = "", .sasl = {.mechanism = "EXTERNAL", .credentials = ""}}; }

}  // namespace

asio::awaitable<std::expected<DirectorySession, DirectoryConnectError>> connect_with_settings(
    const ConnectSettings& settings, asio::any_io_executor driver_executor, ldap::ConnectionLimits limits) {
  const log::Span span(log::Level::Info, log::connection_target, "connect_with_settings",
                       {log::Field::diagnostic("connect_parameters", diagnostic_rendering(settings))});

  // The PEM files are read and checked whatever the scheme, so a broken identity shows up
  // even where TLS is not used.
  // The driver's thread is idle until the connection opens: it probes the system store
  // meanwhile, as far as the scheme needs it.
  asio::post(driver_executor,
             [verifies_server = uses_tls(settings.url)] { probe_system_store_ahead(verifies_server); });
  std::shared_ptr<asio::ssl::context> tls;
  std::shared_ptr<const ServerVerification> verification;
  CertificateFacts facts;
  {
    auto material = load_tls_material(settings);
    if (!material) {
      co_return std::unexpected(std::move(material.error()));
    }
    auto configuration = build_tls_configuration(*material);
    if (!configuration) {
      co_return std::unexpected(DirectoryConnectError{DirectoryConnectError::Tls{std::move(configuration.error())}});
    }
    facts = facts_of(*material);
    tls = std::move(configuration->context);
    verification = std::move(configuration->server_verification);
  }

  auto connection =
      co_await ldap::Connection::open(settings.url, std::move(tls), std::move(driver_executor), limits);
  if (!connection) {
    co_return ldap_failure(std::move(connection.error()), facts, *verification);
  }

  // Requests are named before they are awaited: g++ 12 destroys temporaries in a co_await
  // operand twice.
  ldap::BindRequest bind_request = sasl_external_bind();
  auto bound = co_await connection->bind(std::move(bind_request));
  if (!bound) {
    co_return ldap_failure(std::move(bound.error()), facts, *verification);
  }
  if (!bound->result.is_success()) {
    co_return ldap_failure(ldap::LdapClientError::rejected(std::move(bound->result)), facts, *verification);
  }

  ldap::ExtendedRequest who_am_i_request{.name = std::string(who_am_i_oid), .value = std::nullopt};
  auto who_am_i = co_await connection->extended(std::move(who_am_i_request));
  if (!who_am_i) {
    co_return ldap_failure(std::move(who_am_i.error()), facts, *verification);
  }
  if (!who_am_i->result.is_success()) {
    co_return ldap_failure(ldap::LdapClientError::rejected(std::move(who_am_i->result)), facts, *verification);
  }
  // An anonymous session may come without a value: that is the empty identity. The value is
  // used as the bytes the server sent; it only ever goes back to the server inside search bases.
  const std::string identity = who_am_i->value.value_or(std::string());

  co_return DirectorySession{std::move(*connection), derive_base_dn(identity)};
}

}  // namespace directory
