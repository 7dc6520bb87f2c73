// The real rollcall against a real slapd: whole outputs and whole messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/container_ldif.h"
#include "e2e/entry_lookup.h"
#include "e2e/person_ldif.h"
#include "testbed/testbed.h"

namespace {

using testbed::Directory;
using testbed::Layout;
using testbed::RunResult;
using testbed::Scenario;

// Goes over ldaps as the scenario's reader, and leaves judging the exit code to the caller, since
// some tests expect the run to fail. Variables in `environment` reach the program alone with
// NO_COLOR, which keeps colour codes out of output that the tests compare as whole text.
RunResult run_rollcall(const Scenario& scenario, std::vector<std::pair<std::string, std::string>> environment = {}) {
  testbed::ProgramSetup setup = testbed::setup_for(scenario, scenario.ldaps_url());
  // This assignment replaces the whole list, so NO_COLOR has to be appended after it; set earlier,
  // it would be lost.
  setup.environment = std::move(environment);
  setup.environment.emplace_back("NO_COLOR", "1");
  return testbed::run_program(ROLLCALL_PROGRAM, setup);
}

// What the schema of the document has against the run's standard output.
std::vector<std::string> schema_violations(const RunResult& run) {
  // Gives a list and not a yes or no, so that a comparison with an empty vector prints the
  // violations when it fails.
  return testbed::schema_violations(testbed::schema_path("rollcall"), run.out);
}

// The message of the one ERROR record a failed run writes, without its timestamp.
std::string failure_message(const RunResult& run) {
  const std::string marker = " ERROR rollcall: ";
  const auto at = run.out.find(marker);
  // Without a record the caller gets a text that matches no expected message and shows the output.
  // The check for the last line feed also keeps the length below from wrapping: the marker ends in
  // a space, so a final line feed must lie behind it.
  if (at == std::string::npos || !run.out.ends_with("\n")) {
    return "no failure record in: " + run.out;
  }
  // Drops everything up to the marker's end and the last line feed. For "T ERROR rollcall: boom\n"
  // the marker of 17 bytes is at 1 and the size is 23, so 23 - 1 - 17 - 1 = 4 bytes remain:
  // "boom". A message of several lines stays whole.
  return run.out.substr(at + marker.size(), run.out.size() - at - marker.size() - 1);
}

// slapd returns the children of a node ordered by their RDN, shorter first, whatever the order they
// went in: uid=same comes before cn=same two, which is what the listing must keep for equal uids.
constexpr std::string_view kPeople = R"(
dn: uid=b,ou=people,{base}
objectClass: inetOrgPerson
uid: b
cn: b
sn: b
displayName:: UXVvdGUgIiBiYWNrIFwgdGFiCSBjdGwBIHVzHyDDqSAv
mail: first@example.org
mail: second@example.org
mail: third@example.org
o: Org One
o: Org Two

dn: cn=Doe\, John,ou=people,{base}
objectClass: inetOrgPerson
uid: ab
cn: Doe, John
sn: Doe
displayName: John Doe

dn: uid=same,ou=people,{base}
objectClass: inetOrgPerson
uid: same
cn: same one
sn: one
displayName: Same One

dn: uid=a,ou=people,{base}
objectClass: inetOrgPerson
uid: a
cn: a
sn: a
displayName: Ay

dn: cn=same two,ou=people,{base}
objectClass: inetOrgPerson
uid: same
cn: same two
sn: two
displayName: Same Two

dn: cn=Big B,ou=people,{base}
objectClass: inetOrgPerson
uid: B
cn: Big B
sn: B
displayName: Big B
mail: big@example.org

dn: cn=team,ou=people,{base}
objectClass: organizationalRole
cn: team

dn: ou=sub,ou=people,{base}
objectClass: organizationalUnit
ou: sub

dn: uid=deep,ou=sub,ou=people,{base}
objectClass: inetOrgPerson
uid: deep
cn: deep
sn: deep
displayName: Deep
)";

// Sorting by bytes puts "B" (0x42) before "a" (0x61), and "a" before its extension "ab". The team
// and the unit are no persons and uid=deep lies two levels down, so none of the three may show up.
TEST(Rollcall, ListsThePersonsDirectlyBelowPeopleSortedByUidBytes) {
  const Scenario& scenario = Directory::shared().scenario("people", kPeople);
  const RunResult run = run_rollcall(scenario);
  ASSERT_EQ(run.exit_code, 0) << run.describe();
  const std::string& base = scenario.base_dn;
  // The reader is not in kPeople but comes with the scenario's default layout. Absent mail and o
  // give empty arrays, not missing keys. The one backslash of the DN cn=Doe\, John is doubled by
  // JSON, while é and / stay as they are.
  EXPECT_EQ(run.out,
            R"([{"dn":"cn=Big B,ou=people,)" + base +
                R"(","display_name":"Big B","uid":"B","emails":["big@example.org"],"organizations":[]},)"
                R"({"dn":"uid=a,ou=people,)" + base +
                R"(","display_name":"Ay","uid":"a","emails":[],"organizations":[]},)"
                R"({"dn":"cn=Doe\\, John,ou=people,)" + base +
                R"(","display_name":"John Doe","uid":"ab","emails":[],"organizations":[]},)"
                R"({"dn":"uid=b,ou=people,)" + base +
                R"(","display_name":"Quote \" back \\ tab\t ctl\u0001 us\u001f é /","uid":"b",)"
                R"("emails":["first@example.org","second@example.org","third@example.org"],)"
                R"("organizations":["Org One","Org Two"]},)"
                R"({"dn":"uid=reader,ou=people,)" + base +
                R"(","display_name":"Reader","uid":"reader","emails":[],"organizations":[]},)"
                R"({"dn":"uid=same,ou=people,)" + base +
                R"(","display_name":"Same One","uid":"same","emails":[],"organizations":[]},)"
                R"({"dn":"cn=same two,ou=people,)" + base +
                R"(","display_name":"Same Two","uid":"same","emails":[],"organizations":[]}])"
                "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(schema_violations(run), std::vector<std::string>{});
}

// RDN values with the characters a DN reserves, and UTF-8 around them.
constexpr std::string_view kReservedPeople = R"(
dn: cn=Doe\2C John,ou=people,{base}
objectClass: inetOrgPerson
uid: doe
cn: Doe, John
sn: Doe
displayName: John Doe

dn: cn=A\+B,ou=people,{base}
objectClass: inetOrgPerson
uid: plus
cn: A+B
sn: B
displayName: A and B

dn: cn=\#hash,ou=people,{base}
objectClass: inetOrgPerson
uid: hash
cn: #hash
sn: hash
displayName: Hash

dn: cn=Q \"x\" \<y\> \;z \\ w,ou=people,{base}
objectClass: inetOrgPerson
uid: specials
cn: Q "x" <y> ;z \ w
sn: Q
displayName: Specials

dn: cn=J\C3\BCrgen\, \C3\9C,ou=people,{base}
objectClass: inetOrgPerson
uid: umlaut
cn:: SsO8cmdlbiwgw5w=
sn: J
displayName: Umlaut
)";

// Checks the DNs twice: as text in the listing, then by looking up each entry under the DN that
// was listed.
TEST(Rollcall, TheDnOfEachPersonNamesItsEntryForOtherTools) {
  const Scenario& scenario = Directory::shared().scenario("people-reserved", kReservedPeople);
  const RunResult run = run_rollcall(scenario);
  ASSERT_EQ(run.exit_code, 0) << run.describe();
  const std::string people = ",ou=people," + scenario.base_dn;
  struct Listed {
    std::string dn;
    std::string display_name;
    std::string uid;
  };
  // In uid order, as the program lists them. These are the DNs before JSON escaping, and they
  // differ in form from the loaded ones: \2C comes back as \, and the hex pairs of the umlauts as
  // plain UTF-8 bytes.
  const std::vector<Listed> listed{{"cn=Doe\\, John" + people, "John Doe", "doe"},
                                   {"cn=\\#hash" + people, "Hash", "hash"},
                                   {"cn=A\\+B" + people, "A and B", "plus"},
                                   {"uid=reader" + people, "Reader", "reader"},
                                   {"cn=Q \\\"x\\\" \\<y\\> \\;z \\\\ w" + people, "Specials", "specials"},
                                   {"cn=J\xc3\xbcrgen\\, \xc3\x9c" + people, "Umlaut", "umlaut"}};
  std::string expected;
  for (const Listed& person : listed) {
    expected += expected.empty() ? "[" : ",";
    std::string json_dn;
    for (const char c : person.dn) {
      // Quotes and backslashes are all that needs escaping, as no DN here holds a control
      // character. The two bytes \" of a DN become the four bytes \\\". The braces matter:
      // std::string('\\', c) with parentheses would be 92 copies of c.
      json_dn += c == '"' || c == '\\' ? std::string{'\\', c} : std::string{c};
    }
    // Display name and uid go in unescaped, so a new row of the table must not have quotes or
    // backslashes in them.
    expected += R"({"dn":")" + json_dn + R"(","display_name":")" + person.display_name + R"(","uid":")" +
                person.uid + R"(","emails":[],"organizations":[]})";
  }
  EXPECT_EQ(run.out, expected + "]\n");
  EXPECT_EQ(schema_violations(run), std::vector<std::string>{});
  for (const Listed& person : listed) {
    // The lookup takes the plain DN, not its JSON form. The uids in the table all differ, so the
    // right uid shows that the DN led to its own entry.
    EXPECT_EQ(e2e::values_of_entry(scenario, person.dn, "uid"), std::vector<std::string>{person.uid}) << person.dn;
  }
}

// Needs the bare layout, since the default one would put the reader into the unit and the array
// would not be empty.
TEST(Rollcall, AnEmptyPeopleUnitGivesAnEmptyArray) {
  const Scenario& scenario = Directory::shared().scenario(
      "empty", e2e::suffix_ldif("empty", "Empty") + e2e::unit_ldif("people"), {.layout = Layout::Bare});
  const RunResult run = run_rollcall(scenario);
  ASSERT_EQ(run.exit_code, 0) << run.describe();
  EXPECT_EQ(run.out, "[]\n");
  EXPECT_EQ(schema_violations(run), std::vector<std::string>{});
}

// Just the suffix entry. The default layout would bring ou=people along with the reader, and the
// search would then succeed.
const Scenario& scenario_without_people() {
  return Directory::shared().scenario("nopeople", e2e::suffix_ldif("nopeople", "No People"), {.layout = Layout::Bare});
}

// The matched DN is the search base without its first RDN, which lets the message say that the
// parent exists. The command repeats base, scope, filter and attributes of the failed search, with
// base and filter in single quotes for the shell.
TEST(Rollcall, AMissingPeopleUnitIsExplainedWithTheServersMatchedDn) {
  const Scenario& scenario = scenario_without_people();
  const RunResult run = run_rollcall(scenario);
  ASSERT_EQ(run.exit_code, 1) << run.describe();
  const std::string base = "ou=people," + scenario.base_dn;
  EXPECT_EQ(failure_message(run),
            "LDAP search (base: '" + base +
                "', scope: one, filter: '(objectClass=person)', attributes: displayName uid mail o) failed: entry '" +
                base + "' does not exist (noSuchObject, its parent '" + scenario.base_dn +
                "' does exist)\n  to reproduce: ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b '" + base +
                "' -s one '(objectClass=person)' displayName uid mail o");
  EXPECT_EQ(run.err, "");
}

// The failure record goes to standard output, so with the filter off the exit code is all that
// tells of the failure.
TEST(Rollcall, WithTheLogFilterOffAFailedRunIsSilent) {
  const RunResult run = run_rollcall(scenario_without_people(), {{"DIRECTORY_LOG", "off"}});
  EXPECT_EQ(run.exit_code, 1) << run.describe();
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

// The reader in the same unit is a valid person, yet one entry that cannot be converted must stop
// the listing of all.
TEST(Rollcall, APersonWithoutUidFailsTheWholeRun) {
  const Scenario& scenario = Directory::shared().scenario("nouid", e2e::kPersonWithoutUid);
  const RunResult run = run_rollcall(scenario);
  ASSERT_EQ(run.exit_code, 1) << run.describe();
  EXPECT_EQ(failure_message(run), "encountered 0 string values (expected exactly one) in input for cn=nouid,ou=people," +
                                      scenario.base_dn +
                                      " attribute uid when converting a required value of a type that only supports "
                                      "String inputs");
  // A listing opens with "[" even when it is empty, so its absence shows that no part of an array
  // was written before the failure.
  EXPECT_EQ(run.out.find('['), std::string::npos);
}

// A server that does not enforce its schema can hand out what a checking one never would.
class RollcallAgainstUncheckedData : public testing::Test {
 protected:
  // Starts one server of its own for both tests, with the schema check off for its data. The tests
  // fetch the scenarios by the names given here, without LDIF, so the names must agree. The raw
  // pointer owns the server from release() until TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    directory_ = Directory::start({.preloaded = {{.name = "unchecked",
                                                  .ldif = R"(
dn: cn=twice,ou=people,{base}
objectClass: inetOrgPerson
uid: twice
cn: twice
sn: twice
displayName: One
displayName: Two
)",
                                                  .schema_checked = false},
                                                 {.name = "binary",
                                                  .ldif = R"(
dn: uid=binary,ou=people,{base}
objectClass: inetOrgPerson
uid: binary
cn: binary
sn: binary
displayName: Binary
mail: ok@example.org
mail:: Ymlu//5hcnk=
)",
                                                  .schema_checked = false}}})
                     .release();
  }
  static void TearDownTestSuite() { delete directory_; }
  static Directory* directory_;
};
// Null until SetUpTestSuite runs, so only tests of this fixture may use it.
Directory* RollcallAgainstUncheckedData::directory_ = nullptr;

// displayName must have exactly one value, so two fail just as none would, and the message gives
// the count found.
TEST_F(RollcallAgainstUncheckedData, TwoDisplayNamesAreCounted) {
  const Scenario& scenario = directory_->scenario("unchecked");
  const RunResult run = run_rollcall(scenario);
  ASSERT_EQ(run.exit_code, 1) << run.describe();
  EXPECT_EQ(failure_message(run), "encountered 2 string values (expected exactly one) in input for cn=twice,ou=people," +
                                      scenario.base_dn +
                                      " attribute displayName when converting a required value of a type that only "
                                      "supports String inputs");
}

// The other mail value is plain text, but the error names the attribute and neither value. Two
// values alone are no error here: mail is read as a list, which may hold none or several.
TEST_F(RollcallAgainstUncheckedData, OneBinaryValueMakesTheWholeAttributeBinary) {
  const Scenario& scenario = directory_->scenario("binary");
  const RunResult run = run_rollcall(scenario);
  ASSERT_EQ(run.exit_code, 1) << run.describe();
  EXPECT_EQ(failure_message(run), "encountered binary values in input for uid=binary,ou=people," + scenario.base_dn +
                                      " attribute mail when converting a list of values of a type that only supports "
                                      "String inputs");
}

}  // namespace
