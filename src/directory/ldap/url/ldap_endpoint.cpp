// Where the ldap, ldaps and ldapi schemes say to connect.

#include <string>

#include "directory/ldap/url/failure_messages.h"
#include "directory/ldap/url/percent_encoding.h"
#include "directory/ldap/url/url.h"
#include "directory/support/utf8.h"

namespace directory::ldap {
namespace {

constexpr std::uint16_t ldap_port = 389;
constexpr std::uint16_t ldaps_port = 636;

std::expected<Endpoint, LdapClientError> failure(LdapClientError::Kind kind, std::string detail = {}) {
  return std::unexpected(LdapClientError::of(kind, std::move(detail)));
}

// The host is the percent-encoded socket path; a port would have to follow a ":" outside
// brackets, so a ":" left in the host belongs to an IPv6 literal.
std::expected<Endpoint, LdapClientError> unix_endpoint(const Url& url) {
  if (!url.host || url.host->empty()) {
    return failure(LdapClientError::Kind::EmptySocketPath);
  }
  if (url.host->find(':') != std::string::npos) {
    return failure(LdapClientError::Kind::PortInSocketPath);
  }
  return UnixEndpoint{replace_invalid_utf8(url_parsing::percent_decode(*url.host))};
}

// Without an authority there is no host to connect to, not even the implied "localhost".
std::expected<Endpoint, LdapClientError> tcp_endpoint(const Url& url, std::uint16_t default_port, bool tls) {
  if (!url.host) {
    return failure(LdapClientError::Kind::Url, std::string(url_parsing::empty_host));
  }
  std::string host = *url.host;
  if (host.empty()) {
    host = "localhost";
  } else if (host.starts_with('[')) {
    host = host.substr(1, host.size() - 2);
  }
  return TcpEndpoint{std::move(host), url.port.value_or(default_port), tls};
}

}  // namespace

std::expected<Endpoint, LdapClientError> endpoint_of(std::string_view url_text) {
  auto url = parse_url(url_text);
  if (!url) {
    return failure(LdapClientError::Kind::Url, std::move(url.error()));
  }
  if (url->scheme == "ldapi") {
    return unix_endpoint(*url);
  }
  if (url->scheme == "ldap") {
    return tcp_endpoint(*url, ldap_port, false);
  }
  if (url->scheme == "ldaps") {
    return tcp_endpoint(*url, ldaps_port, true);
  }
  return failure(LdapClientError::Kind::UnknownScheme, std::move(url->scheme));
}

}  // namespace directory::ldap
