#include <ostream>
#include <string_view>

#include <gtest/gtest.h>

#include "directory/ldap/url/url.h"

namespace directory::ldap {

void PrintTo(const TcpEndpoint& endpoint, std::ostream* out) {
  *out << "tcp " << endpoint.host << " port " << endpoint.port << (endpoint.tls ? " tls" : " plain");
}

void PrintTo(const UnixEndpoint& endpoint, std::ostream* out) { *out << "unix " << endpoint.path; }

namespace {

TEST(EndpointOf, TcpSchemes) {
  const struct {
    std::string_view url;
    TcpEndpoint expected;
  } cases[] = {
      {"ldaps://host", {"host", 636, true}},
      {"ldap://host", {"host", 389, false}},
      {"ldaps:///", {"localhost", 636, true}},
      {"ldap://", {"localhost", 389, false}},
      {"LDAP://Host.Example:1389/dc=example,dc=org?cn?sub?(cn=*)", {"Host.Example", 1389, false}},
      {"ldaps://user:secret@host:0", {"host", 0, true}},
      {"ldaps://[0::1]:6360", {"::1", 6360, true}},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    const auto endpoint = endpoint_of(url);
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error().detail;
    ASSERT_TRUE(std::holds_alternative<TcpEndpoint>(*endpoint));
    EXPECT_EQ(std::get<TcpEndpoint>(*endpoint), expected);
  }
}

TEST(EndpointOf, UnixSocketPathIsThePercentDecodedHost) {
  const struct {
    std::string_view url;
    std::string_view path;
  } cases[] = {
      {"ldapi://%2Fvar%2Frun%2Fldapi", "/var/run/ldapi"},
      {"LDAPI://%2fvar%2frun%2fldapi/dc=org", "/var/run/ldapi"},
      {"ldapi://sock:389", "sock"},
      {"ldapi://user@%2Ftmp%2Fs%C3%A9", "/tmp/s\xC3\xA9"},
      // Bytes that are no UTF-8 become replacement characters.
      {"ldapi://%2Ftmp%2F%FFx%E2%82", "/tmp/\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {"ldapi://%2Ftmp%2F\xC3\xA9", "/tmp/\xC3\xA9"},
  };
  for (const auto& [url, path] : cases) {
    SCOPED_TRACE(url);
    const auto endpoint = endpoint_of(url);
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error().detail;
    ASSERT_TRUE(std::holds_alternative<UnixEndpoint>(*endpoint));
    EXPECT_EQ(std::get<UnixEndpoint>(*endpoint).path, path);
  }
}

TEST(EndpointOf, Failures) {
  using Kind = LdapClientError::Kind;
  const struct {
    std::string_view url;
    Kind kind;
    std::string_view detail;
  } cases[] = {
      {"ldapi://", Kind::EmptySocketPath, ""},
      {"ldapi:///var/run/ldapi", Kind::EmptySocketPath, ""},
      {"ldapi:sock", Kind::EmptySocketPath, ""},
      {"ldapi://[::1]", Kind::PortInSocketPath, ""},
      {"ldapi://[::1]:389", Kind::PortInSocketPath, ""},
      {"ftp://host", Kind::UnknownScheme, "ftp"},
      {"HTTPS://host", Kind::UnknownScheme, "https"},
      {"ldapx://host", Kind::UnknownScheme, "ldapx"},
      {"localhost", Kind::Url, "relative URL without a base"},
      {"ldap:foo", Kind::Url, "empty host"},
      {"ldaps:", Kind::Url, "empty host"},
      {"ldap://host:65536", Kind::Url, "invalid port number"},
      {"ldaps://[::1", Kind::Url, "invalid IPv6 address"},
      {"ldap://[fe80::1%25eth0]", Kind::Url, "invalid IPv6 address"},
      {"ldapi://%2Fsock|x", Kind::Url, "invalid domain character"},
      {"ftp://ex ample", Kind::Url, "invalid domain character"},
  };
  for (const auto& [url, kind, detail] : cases) {
    SCOPED_TRACE(url);
    const auto endpoint = endpoint_of(url);
    ASSERT_FALSE(endpoint.has_value());
    EXPECT_EQ(endpoint.error().kind, kind);
    EXPECT_EQ(endpoint.error().detail, detail);
  }
}

}  // namespace
}  // namespace directory::ldap
