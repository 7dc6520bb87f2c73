/*
 * Turns LDAP filter text into BER through write_filter and compares the result with bytes checked
 * by hand. Accepted filters are rows of one parameterized test, grouped by the kind of filter,
 * while refused ones are run from a plain list. Both go through one helper that folds success and
 * refusal into a single string, so a mismatch shows either the bytes or the refusal.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "byte_text.h"
#include "directory/ldap/protocol/filter.h"

namespace directory::ldap {
namespace {

using testing::bytes_of;
using testing::hex_of;

// Can't be mistaken for an encoding, which holds nothing but hexadecimal digits and spaces.
constexpr std::string_view refused = "refused";

// The encoding in hexadecimal, or "refused".
std::string encoded(std::string_view text) {
  // Whatever the writer holds after a refusal is ignored; only the refusal is reported.
  BerWriter writer;
  if (!write_filter(writer, text)) return std::string(refused);
  return hex_of(writer.bytes());
}

struct Encoding {
  std::string text;
  const char* ber;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Encoding. It makes a failing row show its filter text.
void PrintTo(const Encoding& encoding, std::ostream* out) { *out << encoding.text; }

// The leading :: is needed: within directory::ldap a bare testing means the namespace of the byte
// text helpers, not GoogleTest's.
class FilterEncoding : public ::testing::TestWithParam<Encoding> {};

TEST_P(FilterEncoding, MatchesTheHandCheckedBytes) {
  EXPECT_EQ(encoded(GetParam().text), hex_of(bytes_of(GetParam().ber)));
}

// The operator picks the tag. (cn=) is an equality match with an empty value, whereas (cn=*) is a
// presence test, whose tag 87 is primitive and holds the name directly.
INSTANTIATE_TEST_SUITE_P(
    Items, FilterEncoding,
    ::testing::Values(Encoding{"(objectClass=person)", "a3 15 04 0b 'objectClass' 04 06 'person'"},
                      Encoding{"(cn=)", "a3 06 04 02 'cn' 04 00"},
                      Encoding{"(cn=*)", "87 02 'cn'"},
                      Encoding{"(cn>=a)", "a5 07 04 02 'cn' 04 01 'a'"},
                      Encoding{"(cn<=a)", "a6 07 04 02 'cn' 04 01 'a'"},
                      Encoding{"(cn~=a)", "a8 07 04 02 'cn' 04 01 'a'"},
                      Encoding{"(cn;lang-en=x)", "a3 0f 04 0a 'cn;lang-en' 04 01 'x'"},
                      Encoding{"(2.5.4.3=x)", "a3 0c 04 07 '2.5.4.3' 04 01 'x'"},
                      Encoding{"(0.10.2;x-1=x)", "a3 0f 04 0a '0.10.2;x-1' 04 01 'x'"}));

// The pieces are tagged by position: 80 before the first star, 81 between stars, 82 after the
// last. The empty piece in a**b is kept as 81 00. An escaped star, \2a, is an ordinary value octet
// and splits nothing.
INSTANTIATE_TEST_SUITE_P(
    Substrings, FilterEncoding,
    ::testing::Values(Encoding{"(cn=a*)", "a4 09 04 02 'cn' 30 03 80 01 'a'"},
                      Encoding{"(cn=*a)", "a4 09 04 02 'cn' 30 03 82 01 'a'"},
                      Encoding{"(cn=*b*)", "a4 09 04 02 'cn' 30 03 81 01 'b'"},
                      Encoding{"(cn=a*b*c)", "a4 0f 04 02 'cn' 30 09 80 01 'a' 81 01 'b' 82 01 'c'"},
                      Encoding{"(cn=a**b)", "a4 0e 04 02 'cn' 30 08 80 01 'a' 81 00 82 01 'b'"},
                      Encoding{"(cn=\\2a*\\28x\\29)", "a4 0e 04 02 'cn' 30 08 80 01 '*' 82 03 '(x)'"}));

// Escapes take digits of either case and may yield octets that are not UTF-8: \ff is accepted
// here, while a raw ff octet is refused further down.
INSTANTIATE_TEST_SUITE_P(
    Values, FilterEncoding,
    ::testing::Values(Encoding{"(cn=a\\2ab)", "a3 09 04 02 'cn' 04 03 'a*b'"},
                      Encoding{"(cn=\\00\\ff\\5C)", "a3 09 04 02 'cn' 04 03 00 ff 5c"},
                      Encoding{"(cn=\\C3\\a9)", "a3 08 04 02 'cn' 04 02 c3 a9"},
                      Encoding{"(cn=\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80)",
                               "a3 0f 04 02 'cn' 04 09 c3 a9 e2 82 ac f0 9f 98 80"},
                      Encoding{"(cn=a b&|!=~<>:;)", "a3 12 04 02 'cn' 04 0c 'a b&|!=~<>:;'"}));

// The rule (81) precedes the attribute (82) in the encoding although the text has them the other
// way round, and 84 is written only when dn is given. Only a whole part reading dn, in either
// case, sets that flag: dnx is a rule, and so is the second dn in cn:dn:dn.
INSTANTIATE_TEST_SUITE_P(
    Extensible, FilterEncoding,
    ::testing::Values(
        Encoding{"(cn:caseExactMatch:=Fred)", "a9 1a 81 0e 'caseExactMatch' 82 02 'cn' 83 04 'Fred'"},
        Encoding{"(cn:dn:2.5.13.5:=x)", "a9 14 81 08 '2.5.13.5' 82 02 'cn' 83 01 'x' 84 01 ff"},
        Encoding{"(:dn:2.4.6.8.10:=Dino)", "a9 15 81 0a '2.4.6.8.10' 83 04 'Dino' 84 01 ff"},
        Encoding{"(o:dn:=Ace Industry)", "a9 14 82 01 'o' 83 0c 'Ace Industry' 84 01 ff"},
        Encoding{"(o:DN:=x)", "a9 09 82 01 'o' 83 01 'x' 84 01 ff"},
        Encoding{"(cn:=x)", "a9 07 82 02 'cn' 83 01 'x'"},
        Encoding{"(:1.2.3:=x)", "a9 0a 81 05 '1.2.3' 83 01 'x'"},
        Encoding{"(cn:dnx:=)", "a9 0b 81 03 'dnx' 82 02 'cn' 83 00"},
        Encoding{"(cn:dn:dn:=x)", "a9 0e 81 02 'dn' 82 02 'cn' 83 01 'x' 84 01 ff"},
        Encoding{"(cn;x:=\\2a)", "a9 09 82 04 'cn;x' 83 01 '*'"}));

// Lengths add up from the inside. In the last row the or-filter holds 8 + 5 = 13 octets (0d), and
// the and-filter holds 15 + 10 = 25 (19).
INSTANTIATE_TEST_SUITE_P(
    Composites, FilterEncoding,
    ::testing::Values(Encoding{"(&(a=1)(b=2))", "a0 10 a3 06 04 01 'a' 04 01 '1' a3 06 04 01 'b' 04 01 '2'"},
                      Encoding{"(|(a=1))", "a1 08 a3 06 04 01 'a' 04 01 '1'"},
                      Encoding{"(!(a=*))", "a2 03 87 01 'a'"},
                      Encoding{"(&(|(a=1)(!(b=*)))(c=x*))",
                               "a0 19 a1 0d a3 06 04 01 'a' 04 01 '1' a2 03 87 01 'b' a4 08 04 01 'c' 30 03 80 01 'x'"}));

TEST(FilterParsing, RefusesTextOutsideTheGrammar) {
  // The elements are std::string because one text contains a zero octet: its explicit length of 8
  // keeps the part after it, which a bare literal would lose. Among the raw octets are overlong
  // forms (c0 80), a surrogate (ed a0 80) and a code point above U+10FFFF (f4 90 80 80). A star is
  // refused after >=, <=, ~= and :=.
  const std::string texts[] = {
      "",
      "cn=x",
      "(cn=x",
      "(cn=x))",
      "((cn=x))",
      "(cn=x)(sn=y)",
      "(cn=x) ",
      " (cn=x)",
      "(&)",
      "(|)",
      "(!)",
      "(!(a=1)(b=2))",
      "(&(a=1)",
      "(&a=1)",
      "(=x)",
      "(cn)",
      "(cn!=x)",
      "(1cn=x)",
      "(-cn=x)",
      "(c_n=x)",
      "(01.2=x)",
      "(1=x)",
      "(1.=x)",
      "(1..2=x)",
      "(cn;=x)",
      "(cn;a;=x)",
      "(cn=\\zz)",
      "(cn=\\4)",
      "(cn=\\)",
      "(cn=\\4g)",
      "(cn=a(b)",
      "(cn>=a*)",
      "(cn<=*)",
      "(cn~=*)",
      "(cn:=a*)",
      "(:dn:=x)",
      "(:=x)",
      "(cn:=x",
      "(cn:dn=x)",
      "(cn:1.:=x)",
      "(cn::=x)",
      "(cn:dn:)",
      std::string("(cn=a\0b)", 8),
      "(cn=\xff)",
      "(cn=\xc3)",
      "(cn=\xc0\x80)",
      "(cn=\xe0\x80\xaf)",
      "(cn=\xed\xa0\x80)",
      "(cn=\xf4\x90\x80\x80)",
      "(cn=\xc3(\xa9)",
  };
  for (const auto& text : texts) EXPECT_EQ(encoded(text), refused) << text;
}

TEST(FilterParsing, CapsTheNesting) {
  // The innermost item counts as a level, so depth 1 is (a=1) and depth 3 is (!(!(a=1))).
  auto nested = [](unsigned depth) {
    std::string text;
    for (unsigned i = 1; i < depth; ++i) text += "(!";
    text += "(a=1)";
    for (unsigned i = 1; i < depth; ++i) text += ")";
    return text;
  };
  EXPECT_NE(encoded(nested(max_filter_depth)), refused);
  EXPECT_EQ(encoded(nested(max_filter_depth + 1)), refused);
  // Depth has to be checked on the way down: a recursive parser that noticed it only afterwards
  // could exhaust the stack here.
  EXPECT_EQ(encoded(nested(100000)), refused);
}

TEST(FilterParsing, FailureHasItsDisplayText) { EXPECT_EQ(display_text(FilterParseError{}), "filter parse error"); }

}  // namespace
}  // namespace directory::ldap
