/*
 * Compares append_json_string() and append_json_strings() with the JSON library's compact dump of
 * the same values, so the library supplies the expected escapes and none is spelled out by hand.
 */
#include "directory/support/json_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace directory {
namespace {

using Json = nlohmann::ordered_json;

// What the JSON library writes, the form every document of the programs takes.
std::string library_dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::strict); }

// Appended byte by byte, since a literal turned into a std::string would end at its first byte,
// NUL.
std::string every_ascii_byte() {
  std::string text;
  for (int byte = 0; byte < 0x80; ++byte) {
    text += static_cast<char>(byte);
  }
  return text;
}

const std::vector<std::string> sample_texts{
    "",
    "plain",
    "say \"hi\" \\ there",
    "tab\there\nand\r\f\b",
    "\x01\x1f\x7f",
    "a/b",
    "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
    "\"",
    "ends with \\",
    every_ascii_byte(),
};

TEST(JsonText, StringsEscapeAsTheJsonLibraryDoes) {
  for (const std::string& text : sample_texts) {
    // Text already in out must survive, which shows that the function appends.
    std::string out = "prefix:";
    append_json_string(out, text);
    EXPECT_EQ(out, "prefix:" + library_dump(text)) << testing::PrintToString(text);
  }
}

TEST(JsonText, StringListsAreArraysInOrder) {
  // "b" stands before "a\"", so sorting the list would fail the comparison.
  const std::vector<std::vector<std::string>> lists{{}, {"one"}, {"b", "a\"", ""}};
  for (const auto& list : lists) {
    std::string out;
    append_json_strings(out, list);
    EXPECT_EQ(out, library_dump(list));
  }
}

}  // namespace
}  // namespace directory
