/*
 * Checks how a noSuchObject answer is explained by comparing the requested DN with the matched DN
 * that came back. The parameterized cases pin which of four outcomes classify_not_found picks, and
 * a further test pins the sentence that display_text makes of each. The last two tests cover the
 * text rules for cutting a DN into RDNs and for bringing an RDN into a comparable form.
 */
#include "directory/search/not_found.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace directory {
namespace {

// The enumerators must stand in the order of the alternatives of NotFoundReport::kind, because
// kind_of casts the variant's index. Reordering one side alone still compiles but gives the
// outcomes wrong names.
enum class Kind { ParentExists, AncestorExists, NothingExists, MatchedDnUnrelated };

Kind kind_of(const NotFoundReport& report) { return static_cast<Kind>(report.kind.index()); }

struct ClassifyCase {
  std::string requested;
  std::string matched;
  Kind kind;
  std::string missing_ancestor;  // for AncestorExists
  friend void PrintTo(const ClassifyCase& c, std::ostream* out) {
    *out << testing::PrintToString(c.requested) << " matched " << testing::PrintToString(c.matched);
  }
};

class ClassifyNotFound : public testing::TestWithParam<ClassifyCase> {};

// The report keeps both DNs exactly as passed in, while missing_ancestor is put together from
// trimmed RDNs: 'uid=u1, ou=people , o=top' gives 'ou=people,o=top'.
TEST_P(ClassifyNotFound, FindsHowMuchOfTheDnExists) {
  const ClassifyCase& c = GetParam();
  const NotFoundReport report = classify_not_found(c.requested, c.matched);
  EXPECT_EQ(kind_of(report), c.kind);
  EXPECT_EQ(report.requested_dn, c.requested);
  EXPECT_EQ(report.matched_dn, c.matched);
  // The EXPECT_EQ on the kind does not end the test, so after a mismatch std::get throws
  // std::bad_variant_access here.
  if (c.kind == Kind::AncestorExists) {
    EXPECT_EQ(std::get<NotFoundReport::AncestorExists>(report.kind).missing_ancestor, c.missing_ancestor);
  }
}

// The missing ancestor is the one directly below the match: with 'd=4' matched in
// 'a=1,b=2,c=3,d=4' it is 'c=3,d=4', not the longer 'b=2,c=3,d=4'. A match has to be a proper
// ancestor, so the requested DN itself or an entry below it counts as unrelated. Whole RDNs are
// compared, hence 'b,o=top' does not match the tail of 'cn=a\,b,o=top', and the parts of a
// multi-valued RDN must come in the same order.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyNotFound,
    testing::Values(ClassifyCase{"uid=u1,ou=people,o=top", "ou=people,o=top", Kind::ParentExists, ""},
                    ClassifyCase{"uid=u1,ou=people,o=top", "o=top", Kind::AncestorExists, "ou=people,o=top"},
                    ClassifyCase{"a=1,b=2,c=3,d=4", "d=4", Kind::AncestorExists, "c=3,d=4"},
                    ClassifyCase{"uid=u1, ou=people , o=top", "o=top", Kind::AncestorExists, "ou=people,o=top"},
                    ClassifyCase{"UID=u1, OU=People ,o=top", "ou=people,o=top", Kind::ParentExists, ""},
                    ClassifyCase{"uid=u1,ou = People,o=top", " OU=people , O=TOP ", Kind::ParentExists, ""},
                    ClassifyCase{"uid=u1,ou=\xc3\x84,o=top", "ou=\xc3\xa4,o=top", Kind::ParentExists, ""},
                    ClassifyCase{"uid=u1,ou=people,o=top", "", Kind::NothingExists, ""},
                    ClassifyCase{"uid=u1,ou=people,o=top", " \t ", Kind::NothingExists, ""},
                    ClassifyCase{"uid=u1,ou=people,o=top", "uid=u1,ou=people,o=top", Kind::MatchedDnUnrelated, ""},
                    ClassifyCase{"ou=people,o=top", "uid=u1,ou=people,o=top", Kind::MatchedDnUnrelated, ""},
                    ClassifyCase{"uid=u1,ou=people,o=top", "o=other", Kind::MatchedDnUnrelated, ""},
                    ClassifyCase{"cn=a\\,b,o=top", "o=top", Kind::ParentExists, ""},
                    ClassifyCase{"cn=x,cn=a\\,b,o=top", "b,o=top", Kind::MatchedDnUnrelated, ""},
                    ClassifyCase{"uid=u1,cn=a+sn=b,o=top", "CN=A + SN=B,o=top", Kind::ParentExists, ""},
                    ClassifyCase{"uid=u1,cn=a+sn=b,o=top", "sn=b+cn=a,o=top", Kind::MatchedDnUnrelated, ""}));

TEST(NotFoundReport, TextsShowBothDnsAsTheyCame) {
  EXPECT_EQ(display_text(classify_not_found("UID=u1, OU=People ,o=top", "ou=people,o=top")),
            "entry 'UID=u1, OU=People ,o=top' does not exist (noSuchObject, its parent 'ou=people,o=top' does exist)");
  EXPECT_EQ(display_text(classify_not_found("uid=u1,ou=people,o=top", " o=top")),
            "'ou=people,o=top' does not exist, so neither does 'uid=u1,ou=people,o=top' (noSuchObject, deepest "
            "existing ancestor: ' o=top')");
  EXPECT_EQ(display_text(classify_not_found("uid=u1,o=top", "")),
            "no part of 'uid=u1,o=top' exists on this server, not even the base of the directory (noSuchObject "
            "without matched DN); check the server and the base DN, entries hidden by access controls look the same");
  EXPECT_EQ(display_text(classify_not_found("uid=u1,o=top", "o=other")),
            "'uid=u1,o=top' does not exist (noSuchObject, matched DN reported by the server: 'o=other')");
}

struct SplitCase {
  std::string dn;
  std::vector<std::string_view> pieces;
};

// Blank input has no pieces, but once there is a comma, empty pieces are kept: 'a,' gives 'a' and
// ''. A backslash escapes the character after it, so in 'cn=a\\,o=x' the second backslash is the
// escaped one and the comma cuts. The literal with the no-break space is written in two parts
// because a hex escape would otherwise swallow the following 'a'.
TEST(SplitRdnTexts, CutsAtUnescapedCommasAndTrims) {
  const SplitCase cases[] = {
      {"", {}},
      {"  ", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,", {"a", ""}},
      {",", {"", ""}},
      {" a , b ", {"a", "b"}},
      {"cn=a\\,b,o=x", {"cn=a\\,b", "o=x"}},
      {"cn=a\\\\,o=x", {"cn=a\\\\", "o=x"}},
      {"a\\", {"a\\"}},
      {"\xc2\xa0"
       "a\xe3\x80\x80,b",
       {"a", "b"}},  // Unicode white space is trimmed too
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(split_rdn_texts(c.dn), c.pieces) << c.dn;
  }
}

struct MatchKeyCase {
  std::string rdn;
  std::string key;
};

TEST(RdnMatchKey, TrimsAroundEqualsAndLowerCasesFully) {
  const MatchKeyCase cases[] = {
      {"CN=Apollo", "cn=apollo"},
      {" CN = A b ", "cn=a b"},
      {"cn = a + SN = B", "cn=a+sn=b"},
      {"sn=b+cn=a", "sn=b+cn=a"},
      {"cn=a=B", "cn=a=b"},
      {" NoEquals ", "noequals"},
      {"ou=\xc3\x84rger", "ou=\xc3\xa4rger"},                                          // Ä
      {"cn=\xce\x9f\xce\x94\xce\x9f\xce\xa3", "cn=\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},  // final sigma: ΟΔΟΣ, οδος
      {"cn=\xce\xa3\xce\x91", "cn=\xcf\x83\xce\xb1"},                                  // ΣΑ, σα
      {"cn=\xc4\xb0", "cn=i\xcc\x87"},                                                 // İ becomes two code points
      {"cn=Stra\xc3\x9f"
       "e",
       "cn=stra\xc3\x9f"
       "e"},  // ß has no lower-case expansion
  };
  for (const MatchKeyCase& c : cases) {
    EXPECT_EQ(rdn_match_key(c.rdn), c.key) << c.rdn;
  }
}

}  // namespace
}  // namespace directory
