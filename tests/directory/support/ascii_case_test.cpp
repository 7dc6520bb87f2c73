#include "directory/support/ascii_case.h"

#include <gtest/gtest.h>

#include <string_view>

namespace directory {
namespace {

struct OrderCase {
  std::string_view left;
  std::string_view right;
  int order;  // of left against right: -1, 0 or 1
};

// The comparator and the equality agree, and only A-Z meet their lower-case letters: the
// neighbours of the letters ("@[`{") and bytes outside ASCII keep their own places.
TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  const OrderCase cases[] = {
      {"systemAdministrator", "systemadministrator", 0},
      {"MAIL", "mail", 0},
      {"cn;LANG-EN", "CN;lang-en", 0},
      {"", "", 0},
      {"@", "`", -1},
      {"[", "{", -1},
      {"Z", "[", 1},  // Z folds to z, above [
      {"\xc3\x89", "\xc3\xa9", -1},
      {"\xff", "a", 1},  // bytes compare unsigned
      {"cn", "cn;lang-en", -1},
      {"CN", "cn;lang-en", -1},
      {"a", "B", -1},
      {"b", "A", 1},
  };
  constexpr AsciiCaseLess less;
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.left) + " against " + testing::PrintToString(c.right));
    EXPECT_EQ(less(c.left, c.right), c.order < 0);
    EXPECT_EQ(less(c.right, c.left), c.order > 0);
    EXPECT_EQ(equals_ignoring_ascii_case(c.left, c.right), c.order == 0);
  }
}

}  // namespace
}  // namespace directory
