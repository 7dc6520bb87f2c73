#include "directory/utf8_text.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace directory {
namespace {

TEST(Utf8Text, ReplacesEachMaximalInvalidSubpartOnce) {
  struct Case {
    std::string_view bytes;
    std::string_view repaired;
  };
  const Case cases[] = {
      {"", ""},
      {"plain /home/user", "plain /home/user"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\uFFFD" "b"},
      {"\x80\xBF", "\uFFFD\uFFFD"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},                  // overlong form of '/'
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},        // overlong three-byte form
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},        // a surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF0\x9F\x98" "x", "\uFFFD" "x"},           // truncated four-byte character
      {"end\xE2\x82", "end\uFFFD"},
      {"\xC3", "\uFFFD"},
      // Long enough to be read eight bytes at a time, with the fault on either side of a word.
      {"ASCII only, sixteen+", "ASCII only, sixteen+"},
      {"sevenby\xFFtes and more", "sevenby\uFFFDtes and more"},
      {"eight by\xFFtes and more", "eight by\uFFFDtes and more"},
      {"eight by\xC3\xA9 then a cut \xE2\x82", "eight by\xC3\xA9 then a cut \uFFFD"},
  };
  for (const auto& [bytes, repaired] : cases) {
    const std::string input{bytes};
    EXPECT_EQ(replace_invalid_utf8(bytes), repaired) << testing::PrintToString(input);
    EXPECT_EQ(is_valid_utf8(bytes), bytes == repaired) << testing::PrintToString(input);
  }
}

}  // namespace
}  // namespace directory
