#include "directory/support/utf8.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/utf8.h>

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

TEST(Utf8Sequence, MeasuresAndDecodesTheEdgesOfEveryLeadByteRange) {
  struct Case {
    std::string_view text;
    std::size_t offset;
    std::size_t length;    // 0: no well-formed sequence there
    char32_t code_point;  // when there is one
  };
  const Case cases[] = {
      {std::string_view("\0", 1), 0, 1, U'\0'},
      {"\x7F", 0, 1, U'\x7F'},
      {"\xC2\x80", 0, 2, U'\u0080'},
      {"\xDF\xBF", 0, 2, U'\u07FF'},
      {"\xE0\xA0\x80", 0, 3, U'\u0800'},
      {"\xED\x9F\xBF", 0, 3, U'\uD7FF'},
      {"\xEE\x80\x80", 0, 3, U'\uE000'},
      {"\xEF\xBF\xBF", 0, 3, U'\uFFFF'},
      {"\xF0\x90\x80\x80", 0, 4, U'\U00010000'},
      {"\xF4\x8F\xBF\xBF", 0, 4, U'\U0010FFFF'},
      {"ab\xE2\x82\xAC", 2, 3, U'\u20AC'},
      {"\x80", 0, 0, 0},              // a continuation byte alone
      {"\xC1\xBF", 0, 0, 0},          // overlong two-byte form
      {"\xE0\x9F\xBF", 0, 0, 0},      // overlong three-byte form
      {"\xED\xA0\x80", 0, 0, 0},      // a surrogate
      {"\xF0\x8F\xBF\xBF", 0, 0, 0},  // overlong four-byte form
      {"\xF4\x90\x80\x80", 0, 0, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0, 0},
      {"\xE2\x82(", 0, 0, 0},         // a continuation byte missing
      {"ab\xE2\x82", 2, 0, 0},        // cut off by the end of the text
  };
  for (const auto& [text, offset, length, code_point] : cases) {
    const std::string shown = testing::PrintToString(std::string(text));
    ASSERT_EQ(utf8_sequence_length(text, offset), length) << shown;
    if (length != 0) {
      EXPECT_EQ(utf8_code_point(text.substr(offset, length)), code_point) << shown;
    }
  }
}

// A view that ends inside a sequence whose next byte, just past the view, would complete it: the
// end of the view is the end of the text, whatever lies behind it.
TEST(Utf8Sequence, EndsAtTheEndOfTheViewInsideASequence) {
  const std::string backing = "ab\xC3\xA9 \xE2\x82\xAC";
  struct Case {
    std::size_t cut;     // the view's length
    std::size_t offset;  // where the cut sequence starts
    std::string_view repaired;
  };
  const Case cases[] = {
      {3, 2, "ab\uFFFD"},
      {7, 5, "ab\xC3\xA9 \uFFFD"},
      {6, 5, "ab\xC3\xA9 \uFFFD"},
  };
  for (const auto& [cut, offset, repaired] : cases) {
    const std::string_view view = std::string_view(backing).substr(0, cut);
    EXPECT_EQ(utf8_sequence_length(view, offset), 0U) << cut;
    EXPECT_FALSE(is_valid_utf8(view)) << cut;
    EXPECT_EQ(replace_invalid_utf8(view), repaired) << cut;
  }
}

// ICU's reading of the text: each well-formed character as it is, each maximal invalid subpart
// as one U+FFFD.
std::string icu_repaired(std::string_view bytes) {
  std::string repaired;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto size = static_cast<std::int32_t>(bytes.size());
  for (std::int32_t position = 0; position < size;) {
    const std::int32_t start = position;
    UChar32 code_point = 0;
    U8_NEXT(data, position, size, code_point);
    if (code_point < 0) {
      repaired += "\uFFFD";
    } else {
      repaired.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(position - start)));
    }
  }
  return repaired;
}

// Every text of up to four bytes drawn from the bytes where the rules change, alone and behind
// ASCII that puts it across an eight-byte word, read here and by ICU.
TEST(Utf8Sequence, AgreesWithIcuOnEveryShortTextOfBoundaryBytes) {
  const std::vector<std::uint8_t> bytes{0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                        0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                        0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> texts{""};
  for (std::size_t from = 0, length = 0; length < 4; ++length) {
    const std::size_t to = texts.size();
    for (std::size_t index = from; index < to; ++index) {
      for (const std::uint8_t byte : bytes) {
        texts.push_back(texts[index] + static_cast<char>(byte));
      }
    }
    from = to;
  }
  std::size_t mismatches = 0;
  for (const std::string& short_text : texts) {
    for (const std::string& text : {short_text, "ASCII." + short_text + "tail"}) {
      const std::string expected = icu_repaired(text);
      const bool valid = expected == text;
      // In a buffer of exactly its size, where a read past the end leaves the allocation, which
      // the sanitized build reports; past a short string's end lies its terminating NUL.
      const std::vector<char> exact(text.begin(), text.end());
      const std::string_view view(exact.data(), exact.size());
      bool agrees = replace_invalid_utf8(view) == expected && is_valid_utf8(view) == valid;
      if (!short_text.empty()) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(short_text.data());
        std::int32_t length = 0;
        UChar32 code_point = 0;
        U8_NEXT(data, length, static_cast<std::int32_t>(short_text.size()), code_point);
        const std::size_t measured = utf8_sequence_length(short_text, 0);
        agrees = agrees && measured == (code_point < 0 ? 0 : static_cast<std::size_t>(length)) &&
                 (measured == 0 || utf8_code_point(std::string_view(short_text).substr(0, measured)) ==
                                       static_cast<char32_t>(code_point));
      }
      if (!agrees && ++mismatches <= 10) {
        ADD_FAILURE() << "differs from ICU: " << testing::PrintToString(text);
      }
    }
  }
  EXPECT_EQ(mismatches, 0U);
}

}  // namespace
}  // namespace directory
