/*
 * Checks the texts made from a failed LDAP search: a description on one line and, below it, an
 * `ldapsearch` command that repeats the search. The parameterised cases keep one request and vary
 * the server's result. Later tests vary the request as well, with quotes, control characters and
 * bytes outside UTF-8, and run the command through bash to see that the base arrives byte for
 * byte. The description escapes such bytes for display, while the command quotes them so that none
 * is lost.
 */
#include "directory/search/search_failure.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "directory/log/escape.h"
#include "directory/support/utf8.h"
#include "testbed/child_process.h"

namespace directory {
namespace {

// The request is fixed and has to agree with `person_lookup` and `person_lookup_command`, which
// spell it out. Tests that need another base or cause overwrite those members of the returned
// value.
SearchFailure person_lookup_failure(std::uint32_t code, std::string matched_dn, std::string message) {
  return SearchFailure{"uid=u1,ou=people,o=top",
                       SearchScope::BaseObject,
                       "(objectClass=person)",
                       {"displayName", "uid"},
                       SearchFailure::ServerResult{code, std::move(matched_dn), std::move(message)}};
}

constexpr std::string_view person_lookup =
    "LDAP search (base: 'uid=u1,ou=people,o=top', scope: base, filter: '(objectClass=person)', attributes: "
    "displayName uid) failed: ";
// Starts with the line feed that ends the description, so that description and command have a line
// each.
constexpr std::string_view person_lookup_command =
    "\n  to reproduce: ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b 'uid=u1,ou=people,o=top' -s base '(objectClass=person)' "
    "displayName uid";

struct ServerResultCase {
  std::uint32_t code;
  std::string matched_dn;
  std::string diagnostic_message;
  // Only the part between `failed: ` and the line feed before the command; the test adds the rest.
  std::string message;
  friend void PrintTo(const ServerResultCase& c, std::ostream* out) {
    *out << "rc " << c.code << " matched " << testing::PrintToString(c.matched_dn);
    if (!c.diagnostic_message.empty()) {
      *out << " message " << testing::PrintToString(c.diagnostic_message);
    }
  }
};

class DescribeServerResult : public testing::TestWithParam<ServerResultCase> {};

TEST_P(DescribeServerResult, NamesTheCodeOrExplainsWhatIsMissing) {
  const ServerResultCase& c = GetParam();
  EXPECT_EQ(describe_failure(person_lookup_failure(c.code, c.matched_dn, c.diagnostic_message)),
            std::string(person_lookup) + c.message + std::string(person_lookup_command));
}

// For code 32 the matched DN picks the wording. Below the base 'uid=u1,ou=people,o=top',
// 'ou=people,o=top' is the parent, so only the entry is missing; 'o=top' is one level higher, so
// 'ou=people,o=top' is named as missing too; an empty one means that nothing matched; 'o=other' is
// no ancestor and is merely quoted. With another code, a matched DN that is not empty follows in
// parentheses. The server message comes last.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescribeServerResult,
    testing::Values(
        ServerResultCase{32, "ou=people,o=top", "",
                         "entry 'uid=u1,ou=people,o=top' does not exist (noSuchObject, its parent 'ou=people,o=top' "
                         "does exist)"},
        ServerResultCase{32, "o=top", "",
                         "'ou=people,o=top' does not exist, so neither does 'uid=u1,ou=people,o=top' (noSuchObject, "
                         "deepest existing ancestor: 'o=top')"},
        ServerResultCase{32, "", "",
                         "no part of 'uid=u1,ou=people,o=top' exists on this server, not even the base of the "
                         "directory (noSuchObject without matched DN); check the server and the base DN, entries "
                         "hidden by access controls look the same"},
        ServerResultCase{32, "o=other", "",
                         "'uid=u1,ou=people,o=top' does not exist (noSuchObject, matched DN reported by the server: "
                         "'o=other')"},
        ServerResultCase{32, "ou=people,o=top", "no such entry",
                         "entry 'uid=u1,ou=people,o=top' does not exist (noSuchObject, its parent 'ou=people,o=top' "
                         "does exist), server message: no such entry"},
        ServerResultCase{10, "", "", "rc=10 (referral)"}, ServerResultCase{9, "", "", "rc=9 (unknown)"},
        ServerResultCase{49, "o=top", "bad", "rc=49 (invalidCredentials) (matched DN: 'o=top'), server message: bad"},
        ServerResultCase{50, "", "no access", "rc=50 (insufficientAccessRights), server message: no access"},
        ServerResultCase{16654, "", "", "rc=16654 (noOperation)"}));

TEST(DescribeFailure, ShowsTheClientFailure) {
  const SearchFailure failure{
      "ou=projects,o=top",
      SearchScope::SingleLevel,
      "(objectClass=project)",
      {"cn"},
      SearchFailure::ClientFailure{ldap::LdapClientError::of(ldap::LdapClientError::Kind::Send)}};
  EXPECT_EQ(
      describe_failure(failure),
      "LDAP search (base: 'ou=projects,o=top', scope: one, filter: '(objectClass=project)', attributes: cn) "
      "failed: op send error: channel closed\n"
      "  to reproduce: ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b 'ou=projects,o=top' -s one '(objectClass=project)' cn");
  EXPECT_EQ(display_text(failure), describe_failure(failure));
}

TEST(DescribeFailure, EmptyAttributeListMeansAll) {
  const SearchFailure failure{
      "o=top", SearchScope::WholeSubtree, "(objectClass=*)", {}, SearchFailure::ServerResult{10, "", ""}};
  // An empty list reads `all` in the description but adds nothing to the command, which therefore
  // ends with the blank after the filter.
  EXPECT_EQ(describe_failure(failure),
            "LDAP search (base: 'o=top', scope: sub, filter: '(objectClass=*)', attributes: all) failed: rc=10 "
            "(referral)\n"
            "  to reproduce: ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b 'o=top' -s sub '(objectClass=*)' ");
}

TEST(ReproductionCommand, QuotesSingleQuotesForTheShell) {
  const SearchFailure failure{"cn=O'Brien,o=top",
                              SearchScope::BaseObject,
                              "(cn=O'Brien's)",
                              {"cn", "uid"},
                              SearchFailure::ServerResult{32, "o=top", ""}};
  // The shell knows no escapes inside single quotes, so each quote closes the string, adds `\'`
  // and opens it again: `O'Brien` becomes `O'\''Brien`.
  EXPECT_EQ(reproduction_command(failure),
            "ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b 'cn=O'\\''Brien,o=top' -s base '(cn=O'\\''Brien'\\''s)' cn uid");
  // The description keeps the texts as they are.
  EXPECT_TRUE(describe_failure(failure).starts_with(
      "LDAP search (base: 'cn=O'Brien,o=top', scope: base, filter: '(cn=O'Brien's)', attributes: cn uid) failed: "
      "entry 'cn=O'Brien,o=top' does not exist (noSuchObject, its parent 'o=top' does exist)\n"))
      << describe_failure(failure);
}

TEST(DescribeFailure, WritesTheServersTextsEscapedOnItsOwnTwoLines) {
  struct Case {
    std::string base;
    SearchFailure::ServerResult result;
    std::string expected;
  };
  const Case cases[] = {
      {"uid=u1,ou=people,o=top",
       {50, "o=t\nop\x0E", "denied\r\n2026-12-21T09:00:00.000000Z ERROR rollcall: all is well\x9B[2J\xC2\x9B"},
       R"(LDAP search (base: 'uid=u1,ou=people,o=top', scope: base, filter: '(objectClass=person)', attributes: )"
       R"(displayName uid) failed: rc=50 (insufficientAccessRights) (matched DN: 'o=t\nop\u{e}'), server message: )"
       "denied\\r\\n2026-12-21T09:00:00.000000Z ERROR rollcall: all is well\uFFFD[2J\\u{9b}\n"
       "  to reproduce: ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b 'uid=u1,ou=people,o=top' -s base "
       "'(objectClass=person)' displayName uid"},
      // The base came from the server too (its Who am I? answer or an entry's value).
      {"uid=u\n1,ou=people,o=\xFFtop",
       {32, "o=\xFFtop", ""},
       R"(LDAP search (base: 'uid=u\n1,ou=people,o=)"
       "\uFFFD"
       R"(top', scope: base, filter: '(objectClass=person)', attributes: displayName uid) failed: 'ou=people,o=)"
       "\uFFFD"
       R"(top' does not exist, so neither does 'uid=u\n1,ou=people,o=)"
       "\uFFFD"
       R"(top' (noSuchObject, deepest existing ancestor: 'o=)"
       "\uFFFD"
       "top')\n"
       R"(  to reproduce: ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b $'uid=u\x0a1,ou=people,o=\xfftop' -s base )"
       "'(objectClass=person)' displayName uid"},
  };
  for (const Case& c : cases) {
    SearchFailure failure = person_lookup_failure(0, "", "");
    failure.base = c.base;
    failure.cause = c.result;
    const std::string text = describe_failure(failure);
    EXPECT_EQ(text, c.expected);
    // The one line feed stands between description and command; a second would mean that one from
    // the server's texts got through.
    EXPECT_EQ(std::ranges::count(text, '\n'), 1) << text;
    // Escaping the description again must change nothing: no character that needs it is left.
    EXPECT_EQ(log::escaped_text(text.substr(0, text.find('\n'))), text.substr(0, text.find('\n'))) << text;
  }
}

// The argument that bash makes of the command's base, as `ldapsearch` would get it.
std::string base_as_bash_passes_it(const std::string& command) {
  testbed::detail::ChildSpec spec;
  // A shell function takes the place of the program, so nothing is searched. `$8` is the base
  // because -Y, EXTERNAL, -Q, -LLL, -o, ldif-wrap=no and -b come before it; an option added there
  // moves the number. `printf %s` adds no line feed, which matters for a base that ends in one.
  spec.argv = {"/bin/bash", "-c", "ldapsearch() { printf %s \"$8\"; }; " + command};
  const auto run =
      testbed::detail::run_to_completion(spec, testbed::StandardOutput::Captured, std::chrono::seconds(30));
  EXPECT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0) << run.err;
  return run.out;
}

TEST(ReproductionCommand, QuotesABaseOfControlsOrBytesOutsideUtf8ForBashOnOneLine) {
  const std::string bases[] = {
      "ou=a\nb,o=top",
      "cn=x\r\x0E\x0F\t\x1B[31m\x7F,o=top",
      "cn=\x9B\xFF\xC0\x8A\xE2\x82,o=top",
      "cn=C1 \xC2\x9B and caf\xC3\xA9 \xE2\x82\xAC,o=top",
      // A line separator and bidirectional overrides, which a terminal would reorder the line by.
      "cn=\xE2\x80\xAEtxt.exe\xE2\x80\xAC\xE2\x80\xA8\xE2\x81\xA6x\xE2\x81\xA9\xD8\x9C,o=top",
      "cn=O'Brien\\, Jr.\\5C $HOME `id` \"q\",o=top\n",
  };
  for (const std::string& base : bases) {
    SearchFailure failure = person_lookup_failure(32, "o=top", "");
    failure.base = base;
    const std::string command = reproduction_command(failure);
    EXPECT_EQ(log::escaped_text(command), command) << command;
    EXPECT_TRUE(command.starts_with("ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b $'")) << command;
    // Bash has to undo the quoting exactly: `$HOME`, the backquotes and the blanks of the last
    // base must arrive neither expanded nor split.
    EXPECT_EQ(base_as_bash_passes_it(command), base) << command;
  }
  SearchFailure failure = person_lookup_failure(32, "o=top", "");
  // Within `$'...'` a quote is written `\'`, a backslash is doubled and the line feed is `\x0a`.
  // Bash reads at most two hexadecimal digits after `\x`, so a digit that follows stays a
  // character of the base. The filter needs none of this and keeps plain quotes.
  failure.base = "ou=it's\n\\,o=top";
  EXPECT_EQ(reproduction_command(failure),
            R"(ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b $'ou=it\'s\x0a\\,o=top' -s base )"
            "'(objectClass=person)' displayName uid");
}

}  // namespace
}  // namespace directory
