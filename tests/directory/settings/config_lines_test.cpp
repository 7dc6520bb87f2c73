/*
 * Pins the two steps that turn configuration text into values: split_config_lines cuts the text
 * into lines, and keyword_value takes the value from a line that starts with a given keyword. The
 * tables check each step alone, and the last test chains them.
 */
#include "directory/settings/config_lines.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace directory {
namespace {

using namespace std::string_view_literals;

// The result holds views, so the text passed in has to outlive it.
std::vector<std::string_view> lines_of(std::string_view text) {
  const ConfigLines lines = split_config_lines(text);
  return {lines.begin(), lines.end()};
}

// A line feed ends a line, so "a\nb\n" has two lines, not three. One carriage return goes with it:
// "a\r\r\n" leaves "a\r", and "last\r" without a line feed stays whole.
TEST(SplitConfigLines, CutsAtLineFeedsAndDropsTheCarriageReturnBeforeThem) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\n", {"a\rb"}},
      {"last\r", {"last\r"}},
  };
  for (const auto& [text, lines] : cases) {
    EXPECT_EQ(lines_of(text), lines) << "text: " << testing::PrintToString(std::string{text});
  }
}

// The keyword has to open the line in exact case. Spaces after it are skipped, even none, but tabs
// belong to the value. So "TLS_CACERTDIR /etc/ssl/certs" yields "DIR /etc/ssl/certs" for
// TLS_CACERT. A bare keyword gives an empty value, not nullopt.
TEST(KeywordValue, FollowsTheKeywordPattern) {
  struct Case {
    std::string_view line;
    std::string_view keyword;
    std::optional<std::string_view> value;
  };
  const Case cases[] = {
      {"TLS_CACERT /etc/ssl/ca.pem", "TLS_CACERT", "/etc/ssl/ca.pem"},
      {"TLS_CACERT  /etc/ssl/ca.pem", "TLS_CACERT", "/etc/ssl/ca.pem"},
      {"TLS_CACERT/etc/ssl/ca.pem", "TLS_CACERT", "/etc/ssl/ca.pem"},
      {"TLS_CACERT\t/etc/ssl/ca.pem", "TLS_CACERT", "\t/etc/ssl/ca.pem"},
      {"TLS_CACERT \t/etc/ssl/ca.pem", "TLS_CACERT", "\t/etc/ssl/ca.pem"},
      {"TLS_CACERTDIR /etc/ssl/certs", "TLS_CACERT", "DIR /etc/ssl/certs"},
      {"TLS_KEY key.pem  ", "TLS_KEY", "key.pem  "},
      {"TLS_KEY a b\tc", "TLS_KEY", "a b\tc"},
      {"TLS_KEY", "TLS_KEY", ""},
      {"TLS_KEY   ", "TLS_KEY", ""},
      {"URI ldaps://a ldaps://b", "URI", "ldaps://a ldaps://b"},
      {"URI ldap://x\rmore", "URI", "ldap://x\rmore"},
      {" TLS_KEY key.pem", "TLS_KEY", std::nullopt},
      {"\tTLS_KEY key.pem", "TLS_KEY", std::nullopt},
      {"tls_key key.pem", "TLS_KEY", std::nullopt},
      {"Tls_Key key.pem", "TLS_KEY", std::nullopt},
      {"#TLS_KEY key.pem", "TLS_KEY", std::nullopt},
      {"# TLS_KEY key.pem", "TLS_KEY", std::nullopt},
      {"TLS_KE", "TLS_KEY", std::nullopt},
      {"TLS_CERT client.pem", "TLS_CACERT", std::nullopt},
      {"TLS_CACERT ca.pem", "TLS_CERT", std::nullopt},
      {"", "URI", std::nullopt},
  };
  for (const auto& [line, keyword, value] : cases) {
    EXPECT_EQ(keyword_value(line, keyword), value)
        << "line: " << testing::PrintToString(std::string{line}) << ", keyword: " << keyword;
  }
}

TEST(KeywordValue, TakesATenMegabyteLineWhole) {
  const std::string value(10 * 1024 * 1024, 'x');
  // Both spaces and the CRLF have to go, leaving exactly 10,485,760 characters.
  const std::string text = "TLS_KEY  " + value + "\r\n";
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 1u);
  const auto extracted = keyword_value(lines[0], "TLS_KEY");
  ASSERT_TRUE(extracted.has_value());
  EXPECT_EQ(extracted->size(), value.size());
  EXPECT_EQ(*extracted, value);
}

}  // namespace
}  // namespace directory
