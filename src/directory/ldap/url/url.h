// WHATWG URL parsing for the parts LDAP URLs reach, and the ldap, ldaps and ldapi rules.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "directory/ldap/protocol/client_error.h"

namespace directory::ldap {

// An absolute URL as the WHATWG URL Standard parses it, restricted to what LDAP needs.
struct Url {
  std::string scheme{};    // lower case, without ":"
  std::string username{};  // percent-encoded, as are password, path, query and fragment
  std::string password{};
  // Serialized: a domain or dotted IPv4 address for http, https, ws, wss, ftp and file; the
  // percent-encoded text for other schemes (ldap, ldaps, ldapi); IPv6 in brackets for any.
  // Absent without an authority ("ldap:foo").
  std::optional<std::string> host{};
  std::optional<std::uint16_t> port{};  // absent when not given or when the scheme's default
  std::string path{};                   // "/a/b", or the opaque text of a URL like "ldap:foo"
  std::optional<std::string> query{};   // without "?"
  std::optional<std::string> fragment{};  // without "#"

  friend bool operator==(const Url&, const Url&) = default;
};

// Fails with one of the parser's messages, for example "relative URL without a base".
std::expected<Url, std::string> parse_url(std::string_view text);

struct TcpEndpoint {
  std::string host;  // for resolution and the TLS checks; IPv6 without brackets
  std::uint16_t port = 0;
  bool tls = false;

  friend bool operator==(const TcpEndpoint&, const TcpEndpoint&) = default;
};

struct UnixEndpoint {
  std::string path;

  friend bool operator==(const UnixEndpoint&, const UnixEndpoint&) = default;
};

using Endpoint = std::variant<TcpEndpoint, UnixEndpoint>;

// Where an LDAP URL says to connect.
std::expected<Endpoint, LdapClientError> endpoint_of(std::string_view url_text);

}  // namespace directory::ldap
