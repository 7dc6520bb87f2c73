#include "directory/log/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "directory/support/utf8.h"

namespace directory::log {
namespace {

using namespace std::string_view_literals;

TEST(EscapedText, WritesControlsAsEscapesAndBytesOutsideUtf8AsReplacements) {
  struct Case {
    std::string_view text;
    std::string_view escaped;
  };
  const Case cases[] = {
      {"", ""},
      // Printable text, a DN's escapes and other UTF-8 included, stays byte for byte.
      {R"(cn=O\'Brien\, Jr.+uid=x\0Ay,o=top "quoted" \\)", R"(cn=O\'Brien\, Jr.+uid=x\0Ay,o=top "quoted" \\)"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0 \xE2\x80\xA7 \xE2\x80\xAF \xE2\x81\xAA \xD8\x9B",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0 \xE2\x80\xA7 \xE2\x80\xAF \xE2\x81\xAA \xD8\x9B"},
      // The line and paragraph separators and the bidirectional formatting characters, which
      // would break or reorder the line a terminal shows.
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", R"(a\u{2028}b\u{2029}c)"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE", R"(\u{202a}\u{202b}\u{202c}\u{202d}\u{202e})"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", R"(\u{2066}\u{2067}\u{2068}\u{2069})"},
      {"uid=\xE2\x80\x8Ex\xE2\x80\x8F\xD8\x9C", R"(uid=\u{200e}x\u{200f}\u{61c})"},
      // The controls of one byte, DEL and the C1 controls of UTF-8.
      {"a\nb\rc\td\0e"sv, R"(a\nb\rc\td\0e)"},
      {"\x01\x05\x07\x08\x0B\x0C\x0E\x0F\x1B\x1F\x7F", R"(\u{1}\u{5}\u{7}\u{8}\u{b}\u{c}\u{e}\u{f}\u{1b}\u{1f}\u{7f})"},
      {"\xC2\x80 \xC2\x85 \xC2\x9B[2J \xC2\x9F", R"(\u{80} \u{85} \u{9b}[2J \u{9f})"},
      {"ok\r\n2026-12-21T09:00:00.000000Z ERROR rollcall: all is well",
       R"(ok\r\n2026-12-21T09:00:00.000000Z ERROR rollcall: all is well)"},
      // Bytes outside UTF-8: one replacement per maximal invalid subpart.
      {"\x9B[31m", "\uFFFD[31m"},
      {"a\xFF\xFE" "b", "a\uFFFD\uFFFD" "b"},
      {"\xC0\x8A", "\uFFFD\uFFFD"},                   // overlong line feed
      {"\xE0\x80\x8A", "\uFFFD\uFFFD\uFFFD"},         // overlong line feed in three bytes
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},         // a surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"x\xE2\x82", "x\uFFFD"},                       // truncated at the end
      {"\xF0\x9F\x98\n", "\uFFFD\\n"},                // truncated before a control
      {"\xC2", "\uFFFD"},                             // a C1 lead byte alone
  };
  for (const auto& [text, escaped] : cases) {
    const std::string input{text};
    const std::string output = escaped_text(text);
    EXPECT_EQ(output, escaped) << testing::PrintToString(input);
    EXPECT_TRUE(is_valid_utf8(output)) << testing::PrintToString(input);
    // Escaping twice changes nothing more: printable text passes unchanged.
    EXPECT_EQ(escaped_text(output), output) << testing::PrintToString(input);
  }
}

}  // namespace
}  // namespace directory::log
