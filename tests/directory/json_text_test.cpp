/*
 * Compares the functions that append JSON text directly to a string with the tree serializer's
 * output for the same value, so the expected escapes are not spelled out here.
 */
#include "directory/json_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "directory/json_document.h"

namespace directory {
namespace {

// Written straight, a text must come out exactly as the tree serializer writes it.
std::string as_tree_writes_it(const nlohmann::ordered_json& value) { return serialize_document(value).value(); }

TEST(JsonText, StringsEscapeAsTheTreeSerializerDoes) {
  std::string every_ascii_byte;
  // Stops at 0x7F, because a lone byte from 0x80 up is not valid UTF-8; longer sequences have
  // their own text in the list.
  for (int byte = 0; byte < 0x80; ++byte) {
    every_ascii_byte += static_cast<char>(byte);
  }
  const std::vector<std::string> texts{
      "",
      "plain",
      "say \"hi\" \\ there",
      "tab\there\nand\r\f\b",
      "\x01\x1f\x7f",
      "a/b",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      "\"",
      "ends with \\",
      every_ascii_byte,
  };
  for (const std::string& text : texts) {
    // The prefix shows that the function appends and leaves earlier content alone.
    std::string out = "prefix:";
    append_json_string(out, text);
    EXPECT_EQ(out, "prefix:" + as_tree_writes_it(text)) << testing::PrintToString(text);
  }
}

TEST(JsonText, StringListsAreArraysInOrder) {
  const std::vector<std::vector<std::string>> lists{{}, {"one"}, {"b", "a\"", ""}};
  for (const auto& list : lists) {
    std::string out;
    append_json_strings(out, list);
    EXPECT_EQ(out, as_tree_writes_it(list));
  }
}

}  // namespace
}  // namespace directory
