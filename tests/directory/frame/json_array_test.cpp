/*
 * Builds the expected JSON text by hand for arrays of 0, 1, 2 and 2500 elements and compares it
 * with the joined output of json_array_pieces.
 */
#include "directory/frame/json_array.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testbed/joined_pieces.h"

namespace directory {
namespace {

TEST(JsonArrayPieces, AreTheBracketsAndTheElementsJoinedByCommas) {
  for (const std::size_t count : {0UL, 1UL, 2UL, 2'500UL}) {
    std::vector<std::string> kept;  // each element after its comma
    std::string expected = "[";
    for (std::size_t index = 0; index < count; ++index) {
      const std::string element = "{\"n\":" + std::to_string(index) + "}";
      // Element 0 is kept as ,{"n":0} too, so json_array_pieces has to leave out that first comma.
      kept.push_back("," + element);
      expected += (index == 0 ? "" : ",") + element;
    }
    expected += "]";
    const auto pieces = json_array_pieces(count, [&kept](std::size_t index) -> std::string_view { return kept[index]; });
    EXPECT_EQ(testbed::joined_pieces(pieces), expected) << count << " elements";
  }
}

}  // namespace
}  // namespace directory
