// WHATWG URL parsing for the parts LDAP URLs reach, and the ldap, ldaps and ldapi rules.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "directory/ldap/client_error.h"

namespace directory::ldap {

// An absolute URL as the WHATWG URL Standard parses it, restricted to what LDAP needs.
struct Url {
  std::string scheme;             // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialized host; IPv6 in brackets; absent without authority
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Fails with one of the parser's messages, for example "relative URL without a base".
std::expected<Url, std::string> parse_url(std::string_view text);

struct TcpEndpoint {
  std::string host;  // for resolution and the TLS checks; IPv6 without brackets
  std::uint16_t port = 0;
  bool tls = false;
};

struct UnixEndpoint {
  std::string path;
};

using Endpoint = std::variant<TcpEndpoint, UnixEndpoint>;

// Where an LDAP URL says to connect.
std::expected<Endpoint, LdapClientError> endpoint_of(std::string_view url_text);

}  // namespace directory::ldap
