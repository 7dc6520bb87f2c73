#include "directory/ldap/url/url.h"

#include <sys/mman.h>

#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace directory::ldap {

void PrintTo(const Url& url, std::ostream* out) {
  const auto optional = [](const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "none"; };
  *out << "{scheme \"" << url.scheme << "\", username \"" << url.username << "\", password \"" << url.password
       << "\", host " << optional(url.host) << ", port " << (url.port ? std::to_string(*url.port) : "none")
       << ", path \"" << url.path << "\", query " << optional(url.query) << ", fragment " << optional(url.fragment)
       << "}";
}

namespace {

struct ParseCase {
  std::string_view text;
  Url expected;
};

void expect_parses(const std::vector<ParseCase>& cases) {
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = parse_url(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, expected);
  }
}

struct FailureCase {
  std::string_view text;
  std::string_view message;
};

void expect_failures(const std::vector<FailureCase>& cases) {
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = parse_url(text);
    ASSERT_FALSE(parsed.has_value()) << "parsed, host " << parsed->host.value_or("none");
    EXPECT_EQ(parsed.error(), message);
  }
}

TEST(ParseUrl, LdapUrls) {
  expect_parses({
      {"ldap://host", {.scheme = "ldap", .host = "host"}},
      {"ldaps:///", {.scheme = "ldaps", .host = "", .path = "/"}},
      {"LDAPS://Host:636/dc=example,dc=org?cn?sub?(uid=*)#x",
       {.scheme = "ldaps", .host = "Host", .port = 636, .path = "/dc=example,dc=org", .query = "cn?sub?(uid=*)",
        .fragment = "x"}},
      {"ldap://host:", {.scheme = "ldap", .host = "host"}},
      {"ldap://host:00389/", {.scheme = "ldap", .host = "host", .port = 389, .path = "/"}},
      {"ldap://host:65535", {.scheme = "ldap", .host = "host", .port = 65535}},
      {"ldapi://%2Fvar%2Frun%2Fldapi", {.scheme = "ldapi", .host = "%2Fvar%2Frun%2Fldapi"}},
      {"ldapi://sock:389", {.scheme = "ldapi", .host = "sock", .port = 389}},
      {"ldapi://", {.scheme = "ldapi", .host = ""}},
      // No authority: the rest is an opaque path.
      {"ldap:foo/bar", {.scheme = "ldap", .path = "foo/bar"}},
      {"ldap:/dc=org", {.scheme = "ldap", .path = "/dc=org"}},
      {"x-ldap+1.0:", {.scheme = "x-ldap+1.0"}},
  });
}

TEST(ParseUrl, StripsSurroundingControlsAndSpacesAndDropsTabsAndNewlines) {
  expect_parses({
      {" \t\x01ldap://ho\nst:3\t8\r9/a b \x1f", {.scheme = "ldap", .host = "host", .port = 389, .path = "/a%20b"}},
  });
}

TEST(ParseUrl, UserinfoEndsAtTheLastAtSign) {
  expect_parses({
      {"ldap://user:pa:ss@host", {.scheme = "ldap", .username = "user", .password = "pa%3Ass", .host = "host"}},
      {"ldap://a@b@host", {.scheme = "ldap", .username = "a%40b", .host = "host"}},
      {"ldap://:secret@host", {.scheme = "ldap", .password = "secret", .host = "host"}},
      {"ldap://us er^@host", {.scheme = "ldap", .username = "us%20er%5E", .host = "host"}},
  });
}

TEST(ParseUrl, OpaqueHostsStayPercentEncoded) {
  expect_parses({
      {"ldap://h%41st", {.scheme = "ldap", .host = "h%41st"}},
      {"ldap://b\xC3\xBC" "cher.example", {.scheme = "ldap", .host = "b%C3%BCcher.example"}},
      {"ldap://a\x7F" "b", {.scheme = "ldap", .host = "a%7Fb"}},
      {"ldap://HOST.Example", {.scheme = "ldap", .host = "HOST.Example"}},
  });
}

TEST(ParseUrl, Ipv6HostsAreSerializedCompressed) {
  expect_parses({
      {"ldap://[0:0:0:0:0:0:0:1]:389", {.scheme = "ldap", .host = "[::1]", .port = 389}},
      {"ldap://[1:0:0:2:0:0:0:3]", {.scheme = "ldap", .host = "[1:0:0:2::3]"}},
      {"ldap://[1:0:0:2:0:0:3:4]", {.scheme = "ldap", .host = "[1::2:0:0:3:4]"}},
      {"ldap://[1:2:3:4:5:6:7:0]", {.scheme = "ldap", .host = "[1:2:3:4:5:6:7:0]"}},
      {"ldap://[1:2:3:4:5:6::]", {.scheme = "ldap", .host = "[1:2:3:4:5:6::]"}},
      {"ldap://[::]", {.scheme = "ldap", .host = "[::]"}},
      {"ldap://[ABCD:00EF::]", {.scheme = "ldap", .host = "[abcd:ef::]"}},
      {"ldap://[::ffff:192.0.2.1]/", {.scheme = "ldap", .host = "[::ffff:c000:201]", .path = "/"}},
      {"ldap://[1:2:3:4:5:6:0.0.0.7]", {.scheme = "ldap", .host = "[1:2:3:4:5:6:0:7]"}},
      {"http://[::1]:80/", {.scheme = "http", .host = "[::1]", .path = "/"}},
  });
}

TEST(ParseUrl, InvalidIpv6Addresses) {
  expect_failures({
      {"ldap://[::1", "invalid IPv6 address"},
      {"ldap://[::1]x", "invalid IPv6 address"},
      {"ldap://[]", "invalid IPv6 address"},
      {"ldap://[:1]", "invalid IPv6 address"},
      {"ldap://[1:]", "invalid IPv6 address"},
      {"ldap://[1::2::3]", "invalid IPv6 address"},
      {"ldap://[1:2:3:4:5:6:7]", "invalid IPv6 address"},
      {"ldap://[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address"},
      {"ldap://[1:2:3:4:5:6:7::8]", "invalid IPv6 address"},
      {"ldap://[12345::]", "invalid IPv6 address"},
      {"ldap://[::g]", "invalid IPv6 address"},
      {"ldap://[::1.2.3]", "invalid IPv6 address"},
      {"ldap://[::1.2.3.4.5]", "invalid IPv6 address"},
      {"ldap://[::1.2.3.256]", "invalid IPv6 address"},
      {"ldap://[::01.2.3.4]", "invalid IPv6 address"},
      {"ldap://[1:2:3:4:5:6:7:1.2.3.4]", "invalid IPv6 address"},
      {"http://[::1", "invalid IPv6 address"},
  });
}

TEST(ParseUrl, SpecialSchemesParseDomains) {
  expect_parses({
      {"ftp://host", {.scheme = "ftp", .host = "host", .path = "/"}},
      {"ftp://host:21/", {.scheme = "ftp", .host = "host", .path = "/"}},
      {"http://EXAMPLE.com:8080", {.scheme = "http", .host = "example.com", .port = 8080, .path = "/"}},
      {"HTTPS://example.com:443", {.scheme = "https", .host = "example.com", .path = "/"}},
      {"ws://h:80", {.scheme = "ws", .host = "h", .path = "/"}},
      {"wss://h:443", {.scheme = "wss", .host = "h", .path = "/"}},
      {"http://ex%41mple.com", {.scheme = "http", .host = "example.com", .path = "/"}},
      {"http://b\xC3\xBC" "cher.example/", {.scheme = "http", .host = "xn--bcher-kva.example", .path = "/"}},
      {"http://B%C3%9Ccher.example", {.scheme = "http", .host = "xn--bcher-kva.example", .path = "/"}},
      {"http://xn--bcher-kva.example", {.scheme = "http", .host = "xn--bcher-kva.example", .path = "/"}},
      {"http://stra\xC3\x9F" "e", {.scheme = "http", .host = "xn--strae-oqa", .path = "/"}},
      {"http://-a-.b--c..", {.scheme = "http", .host = "-a-.b--c..", .path = "/"}},
      // Hyphen placement and empty labels are no faults, in ASCII or not.
      {"http://-\xC3\xA9-..b", {.scheme = "http", .host = "xn-----bja..b", .path = "/"}},
      {"http://a_b*c", {.scheme = "http", .host = "a_b*c", .path = "/"}},
      // Missing and surplus slashes and backslashes all introduce the authority.
      {"http:host", {.scheme = "http", .host = "host", .path = "/"}},
      {"http:\\\\\\host\\a\\b", {.scheme = "http", .host = "host", .path = "/a/b"}},
      {"http://u:p@host?q'x#f`", {.scheme = "http", .username = "u", .password = "p", .host = "host", .path = "/",
                                   .query = "q%27x", .fragment = "f%60"}},
  });
}

TEST(ParseUrl, Ipv4HostsOfSpecialSchemes) {
  expect_parses({
      {"http://127.0.0.1", {.scheme = "http", .host = "127.0.0.1", .path = "/"}},
      {"http://0x7f.1/", {.scheme = "http", .host = "127.0.0.1", .path = "/"}},
      {"http://0177.0.0.01", {.scheme = "http", .host = "127.0.0.1", .path = "/"}},
      {"http://2130706433", {.scheme = "http", .host = "127.0.0.1", .path = "/"}},
      {"http://4294967295", {.scheme = "http", .host = "255.255.255.255", .path = "/"}},
      {"http://1.2.65535", {.scheme = "http", .host = "1.2.255.255", .path = "/"}},
      {"http://1.2.3.4.", {.scheme = "http", .host = "1.2.3.4", .path = "/"}},
      {"http://0X.0x0", {.scheme = "http", .host = "0.0.0.0", .path = "/"}},
      {"http://%30x7F.1", {.scheme = "http", .host = "127.0.0.1", .path = "/"}},
      {"http://\xEF\xBC\x91.2.3.4", {.scheme = "http", .host = "1.2.3.4", .path = "/"}},
      // Only the last label decides whether the host is a number.
      {"http://1.2.3.a", {.scheme = "http", .host = "1.2.3.a", .path = "/"}},
      {"http://a.0xg", {.scheme = "http", .host = "a.0xg", .path = "/"}},
      {"http://1.2.3.4..", {.scheme = "http", .host = "1.2.3.4..", .path = "/"}},
      {"ldap://0x7f.1", {.scheme = "ldap", .host = "0x7f.1"}},
  });
  expect_failures({
      {"http://1.2.3.256", "invalid IPv4 address"},
      {"http://256.1.2.3", "invalid IPv4 address"},
      {"http://1.2.65536", "invalid IPv4 address"},
      {"http://4294967296", "invalid IPv4 address"},
      {"http://99999999999999999999999", "invalid IPv4 address"},
      {"http://1.2.3.4.5", "invalid IPv4 address"},
      {"http://1.2.3.09", "invalid IPv4 address"},
      {"http://foo.09", "invalid IPv4 address"},
      {"http://foo.0x", "invalid IPv4 address"},
      {"http://1..2", "invalid IPv4 address"},
  });
}

TEST(ParseUrl, Paths) {
  expect_parses({
      {"http://h/a/./b/../c", {.scheme = "http", .host = "h", .path = "/a/c"}},
      {"http://h/a/%2e%2E/b/.%2E", {.scheme = "http", .host = "h", .path = "/"}},
      {"http://h/../..", {.scheme = "http", .host = "h", .path = "/"}},
      {"ldap://h/a/..?x", {.scheme = "ldap", .host = "h", .path = "/", .query = "x"}},
      {"ldap://h/{a}`^\"", {.scheme = "ldap", .host = "h", .path = "/%7Ba%7D%60%5E%22"}},
      {"ldap:a b\x01\xC3\xA9?c", {.scheme = "ldap", .path = "a b%01%C3%A9", .query = "c"}},
      {"file:///C|/dir/../..", {.scheme = "file", .host = "", .path = "/C:/"}},
      {"file://C:/x", {.scheme = "file", .host = "", .path = "/C:/x"}},
      {"file://localhost/etc", {.scheme = "file", .host = "", .path = "/etc"}},
      {"file://SERVER/share", {.scheme = "file", .host = "server", .path = "/share"}},
      {"file:x", {.scheme = "file", .host = "", .path = "/x"}},
  });
}

TEST(ParseUrl, TextWithoutASchemeIsRelative) {
  expect_failures({
      {"", "relative URL without a base"},
      {" \n\t ", "relative URL without a base"},
      {"localhost", "relative URL without a base"},
      {"//host:389", "relative URL without a base"},
      {"/var/run/ldapi", "relative URL without a base"},
      {"1ldap://host", "relative URL without a base"},
      {"ld ap://host", "relative URL without a base"},
      {"ldap//host", "relative URL without a base"},
  });
}

TEST(ParseUrl, BadPorts) {
  expect_failures({
      {"ldap://host:65536", "invalid port number"},
      {"ldap://host:99999999999999999999999", "invalid port number"},
      {"ldap://host:12a", "invalid port number"},
      {"ldap://host:-1", "invalid port number"},
      {"ldap://host: 1", "invalid port number"},
      {"ldap://[::1]:x", "invalid port number"},
      {"ldap://host:80\\", "invalid port number"},
  });
  // A backslash ends the port only where it also separates path segments.
  expect_parses({{"http://host:81\\x", {.scheme = "http", .host = "host", .port = 81, .path = "/x"}}});
}

TEST(ParseUrl, EmptyHosts) {
  expect_failures({
      {"ldap://user@", "empty host"},
      {"ldaps://@/", "empty host"},
      {"ldap://user:pw@/dc=org", "empty host"},
      {"ldap://:389", "empty host"},
      {"http://", "empty host"},
      {"http:///", "empty host"},
      {"http://:80/", "empty host"},
      {"http://user@/", "empty host"},
      {"http://?x", "empty host"},
  });
}

TEST(ParseUrl, ForbiddenHostCharacters) {
  expect_failures({
      {"ldap://ho st", "invalid domain character"},
      {"ldap://a<b", "invalid domain character"},
      {"ldap://a>b", "invalid domain character"},
      {"ldap://a^b", "invalid domain character"},
      {"ldap://a|b", "invalid domain character"},
      {"ldap://a\\b", "invalid domain character"},
      {"ldap://a[b]", "invalid domain character"},
      {std::string_view("ldap://a\0b", 10), "invalid domain character"},
      {"http://a b", "invalid domain character"},
      {"http://a%20b", "invalid domain character"},
      {"http://a%25b", "invalid domain character"},
      {"http://a%00b", "invalid domain character"},
      {"http://a%7Fb", "invalid domain character"},
      {"http://a%2Fb", "invalid domain character"},
      {"http://a^b", "invalid domain character"},
  });
}

TEST(ParseUrl, InternationalDomainNameFailures) {
  expect_failures({
      // Unassigned after mapping, and not UTF-8 once decoded.
      {"http://\xEF\xBF\xBD", "invalid international domain name"},
      {"http://a%FFb", "invalid international domain name"},
      // Invalid Punycode.
      {"http://xn--a.example", "invalid international domain name"},
      // A label that mixes left-to-right and right-to-left letters.
      {"http://a\xD7\x90", "invalid international domain name"},
      // A zero-width joiner outside the context that allows it.
      {"http://a\xE2\x80\x8D" "b", "invalid international domain name"},
      // Only characters that map to nothing.
      {"http://%C2%AD", "invalid international domain name"},
  });
}

// A text over 4 GiB, mapped without being backed by memory.
TEST(ParseUrl, RefusesTextsOverFourGigabytes) {
  constexpr std::size_t size = (std::size_t{1} << 32) + 1;
  void* const memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* const text = static_cast<char*>(memory);
  std::memcpy(text, "ldap://host/", 12);
  const auto parsed = parse_url(std::string_view(text, size));
  munmap(memory, size);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error(), "URLs more than 4 GB are not supported");
}

}  // namespace
}  // namespace directory::ldap
