// crewlist against a real slapd: whole outputs of successful listings and of failed runs.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "directory/search/dn.h"
#include "e2e/entry_lookup.h"
#include "e2e/log_lines.h"
#include "e2e/organization_ldif.h"
#include "e2e/person_ldif.h"
#include "e2e/project_ldif.h"
#include "e2e/search_log.h"
#include "testbed/testbed.h"

namespace {

using testbed::Directory;
using testbed::RunResult;
using testbed::Scenario;

RunResult run_crewlist(const Scenario& scenario, std::string_view log_filter = {}) {
  auto setup = testbed::setup_for(scenario, scenario.ldaps_url());
  setup.environment = {{"NO_COLOR", "1"}};
  if (!log_filter.empty()) {
    setup.environment.emplace_back("DIRECTORY_LOG", log_filter);
  }
  return testbed::run_program(CREWLIST_PROGRAM, setup);
}

// What the schema of the document has against the run's standard output.
std::vector<std::string> schema_violations(const RunResult& result) {
  return testbed::schema_violations(testbed::schema_path("crewlist"), result.out);
}

// The DNs a search lists, in the order the server sends them, as the OpenLDAP tool shows them.
std::vector<std::string> listed_dns(const Scenario& scenario, const std::string& base, const std::string& scope,
                                    const std::string& filter) {
  testbed::ProgramSetup setup;
  setup.arguments = {"-x", "-LLL", "-o", "ldif-wrap=no", "-H", scenario.ldap_url(), "-b", base, "-s", scope, filter, "1.1"};
  const RunResult result = testbed::run_program("/usr/bin/ldapsearch", setup);
  EXPECT_EQ(result.exit_code, 0) << result.describe();
  std::vector<std::string> dns;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("dn: ")) {
      dns.push_back(line.substr(4));
    }
  }
  return dns;
}

// The listing: people under ou=people and below it, two organizations, accounts, and projects
// that between them cover naming, ordering, merging and every kind of related DN. Names that
// differ only in case need RDNs that differ otherwise: the server compares cn without case.
const std::string listing_ldif =
    e2e::person_ldif("uid=amy,ou=people,{base}", "amy", "Amy Ash") +
    e2e::person_ldif("uid=bob,ou=people,{base}", "bob", "Bob Birch") +
    e2e::person_ldif("uid=kim,ou=people,{base}", "kim", "Kim Kerr") + R"(# displayName: Odd "Q" \ <tab> <U+0001>!
dn: uid=odd,ou=people,{base}
objectClass: inetOrgPerson
uid: odd
cn: Odd
sn: Odd
displayName:: T2RkICJRIiBcIAkgASE=

dn: cn=printer,ou=people,{base}
objectClass: device
cn: printer

dn: ou=staff,ou=people,{base}
objectClass: organizationalUnit
ou: staff

)" + e2e::person_ldif("uid=amy,ou=staff,ou=people,{base}", "amy", "Amy Alder") +
    e2e::person_ldif("uid=kim,ou=staff,ou=people,{base}", "kim", "Kim Kent") +
    e2e::accounts_ldif({"backup"}) +
    e2e::organizations_ldif(
        e2e::organization_ldif("Acme", "Acme",
                               {"uid=kim,ou=staff,ou=people,{base}", "uid=backup,ou=accounts,{base}",
                                "uid=kim,ou=people,{base}"}) +
        e2e::organization_ldif("Initech", "Initech")) +
    e2e::projects_ldif(R"(dn: ou=little-b,ou=projects,{base}
objectClass: project
objectClass: extensibleObject
ou: little-b
cn: b
owner: uid=amy,ou=people,{base}
member: uid=bob,ou=people,{base}
member: uid=amy,ou=people,{base}

dn: cn=nested,ou=little-b,ou=projects,{base}
objectClass: project
cn: nested
owner: uid=amy,ou=people,{base}

dn: ou=nameless,ou=projects,{base}
objectClass: project
objectClass: extensibleObject
ou: nameless
cn;lang-en: Nameless
owner: uid=bob,ou=people,{base}

dn: cn=a,ou=projects,{base}
objectClass: project
cn: a
owner: uid=amy,ou=staff,ou=people,{base}
member: uid=amy,ou=people,{base}

dn: cn=ab,ou=projects,{base}
objectClass: project
cn: ab
client: o=Acme,ou=organizations,{base}
executor: o=Initech,ou=organizations,{base}
leader: uid=kim,ou=people,{base}
leader: uid=odd,ou=people,{base}
member: cn=printer,ou=people,{base}
member: uid=ghost,ou=accounts,{base}

dn: cn=Gemini,ou=projects,{base}
objectClass: project
cn: Gemini
cn: Twins
member: uid=kim,ou=staff,ou=people,{base}

dn: cn=B,ou=projects,{base}
objectClass: project
cn: B
)");

TEST(Crewlist, ListsEveryProjectWithItsPersonsSortedAndMerged) {
  Directory& directory = Directory::shared();
  const Scenario& scenario = directory.scenario("crewlist", listing_ldif);
  const std::string& base = scenario.base_dn;
  const auto person = [&](std::string_view rdns, std::string_view name, std::string_view uid) {
    return R"({"dn":")" + std::string(rdns) + base + R"(","display_name":")" + std::string(name) +
           R"(","uid":")" + std::string(uid) + R"("})";
  };
  const std::size_t log_offset = directory.log_text().size();

  const RunResult result = run_crewlist(scenario);

  ASSERT_EQ(result.exit_code, 0) << result.describe();
  EXPECT_EQ(result.err, "");
  // Unnamed projects (a language-tagged cn only; two cn values) first in search order, then by
  // name bytes. Within a project: by uid, equal uids in role order, duplicates merged. An
  // organization stands for its administrators in attribute order (an account among them for
  // nobody); an organization without any, an entry that is no person and an account DN that
  // does not even exist stand for nobody. The project below a project is not listed.
  const auto project = [](std::string_view display_name, const std::vector<std::string>& persons) {
    std::string text = R"({"display_name":)" + std::string(display_name) + R"(,"persons":[)";
    for (const auto& listed : persons) {
      text += (&listed == &persons.front() ? "" : ",") + listed;
    }
    return text + "]}";
  };
  // The unnamed keep the order in which the server lists them.
  const std::map<std::string, std::string> unnamed{
      {"ou=nameless,ou=projects," + base, project("null", {person("uid=bob,ou=people,", "Bob Birch", "bob")})},
      {"cn=Gemini,ou=projects," + base, project("null", {person("uid=kim,ou=staff,ou=people,", "Kim Kent", "kim")})},
  };
  std::vector<std::string> projects;
  for (const auto& dn : listed_dns(scenario, "ou=projects," + base, "one", "(objectClass=project)")) {
    if (unnamed.contains(dn)) {
      projects.push_back(unnamed.at(dn));
    }
  }
  ASSERT_EQ(projects.size(), unnamed.size());
  projects.insert(projects.end(), {
      project(R"("B")", {}),
      project(R"("a")", {person("uid=amy,ou=staff,ou=people,", "Amy Alder", "amy"),
                         person("uid=amy,ou=people,", "Amy Ash", "amy")}),
      project(R"("ab")", {person("uid=kim,ou=staff,ou=people,", "Kim Kent", "kim"),
                          person("uid=kim,ou=people,", "Kim Kerr", "kim"),
                          person("uid=odd,ou=people,", R"(Odd \"Q\" \\ \t \u0001!)", "odd")}),
      project(R"("b")", {person("uid=amy,ou=people,", "Amy Ash", "amy"), person("uid=bob,ou=people,", "Bob Birch", "bob")}),
  });
  std::string expected = "[";
  for (const auto& listed : projects) {
    expected += (&listed == &projects.front() ? "" : ",") + listed;
  }
  EXPECT_EQ(result.out, expected + "]\n");
  EXPECT_EQ(schema_violations(result), std::vector<std::string>{});

  // A DN named again, in the same project or another, is answered from the cache; the lookups of
  // an organization's administrators neither use nor fill it; an account DN is never searched.
  const std::string log = directory.log_text();
  EXPECT_EQ(e2e::base_searches(log, log_offset, "uid=amy,ou=people," + base), 1U);
  EXPECT_EQ(e2e::base_searches(log, log_offset, "uid=bob,ou=people," + base), 1U);
  EXPECT_EQ(e2e::base_searches(log, log_offset, "uid=kim,ou=people," + base), 2U);
  EXPECT_EQ(e2e::base_searches(log, log_offset, "uid=kim,ou=staff,ou=people," + base), 2U);
  EXPECT_EQ(e2e::base_searches(log, log_offset, "uid=backup,ou=accounts," + base), 1U);
  EXPECT_EQ(e2e::base_searches(log, log_offset, "uid=ghost,ou=accounts," + base), 0U);
}

TEST(Crewlist, NoProjectDirectlyBelowTheProjectUnitGivesAnEmptyList) {
  // The unit itself is a project here, and a project sits one level too deep.
  const Scenario& scenario = Directory::shared().scenario("crewlist-empty", R"(
dn: ou=projects,{base}
objectClass: project
objectClass: extensibleObject
ou: projects
cn: Everything

dn: ou=archive,ou=projects,{base}
objectClass: organizationalUnit
ou: archive

dn: cn=Old,ou=archive,ou=projects,{base}
objectClass: project
cn: Old
)");
  const RunResult result = run_crewlist(scenario);
  ASSERT_EQ(result.exit_code, 0) << result.describe();
  EXPECT_EQ(result.out, "[]\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(schema_violations(result), std::vector<std::string>{});
}

TEST(Crewlist, APersonsDnNamesItsEntryForOtherTools) {
  const Scenario& scenario = Directory::shared().scenario("crewlist-reserved", R"(
dn: cn=Roe\2BMoe\2C Jr.,ou=people,{base}
objectClass: inetOrgPerson
uid: roe
cn: Roe+Moe, Jr.
sn: Roe
displayName: Roe and Moe

)" + e2e::apollo_ldif(R"(member: cn=Roe\2BMoe\2C Jr.,ou=people,{base})"));
  const RunResult result = run_crewlist(scenario);
  ASSERT_EQ(result.exit_code, 0) << result.describe();
  const std::string roe = "cn=Roe\\+Moe\\, Jr.,ou=people," + scenario.base_dn;
  EXPECT_EQ(result.out, R"([{"display_name":"Apollo","persons":[{"dn":"cn=Roe\\+Moe\\, Jr.,ou=people,)" +
                            scenario.base_dn + R"(","display_name":"Roe and Moe","uid":"roe"}]}])" + "\n");
  EXPECT_EQ(e2e::values_of_entry(scenario, roe, "uid"), std::vector<std::string>{"roe"});
}

// A failed run: nothing but the ERROR record, which names the failure and the way to it.
void expect_failure(const RunResult& result, const std::string& message) {
  EXPECT_EQ(result.exit_code, 1) << result.describe();
  EXPECT_EQ(e2e::without_timestamps(result.out), "<time> ERROR crewlist: " + message + "\n");
  EXPECT_EQ(result.err, "");
}

TEST(Crewlist, ADnOfNoKnownUnitEndsTheRunWithTheProjectsReference) {
  const Scenario& scenario =
      Directory::shared().scenario("crewlist-machines", e2e::apollo_ldif("owner: cn=x,ou=machines,{base}"));
  const std::string& base = scenario.base_dn;
  const std::string machine = "cn=x,ou=machines," + base;
  const std::string project = "cn=Apollo,ou=projects," + base;
  const std::string message = "Do not know how to find persons for DN '" + machine +
                              "', expected a DN containing ou=people, ou=organizations or ou=accounts\n  '" + machine +
                              "' is an owner of project '" + project + "'";
  expect_failure(run_crewlist(scenario), message);

  // With DEBUG records: the project being processed, and the DN that fitted no lookup.
  const RunResult debug = run_crewlist(scenario, "crewlist=debug");
  EXPECT_EQ(debug.exit_code, 1) << debug.describe();
  EXPECT_EQ(e2e::without_timestamps(debug.out),
            "<time> DEBUG do_search: crewlist: Now processing entry " +
                directory::diagnostic_rendering(directory::parse_dn(project).value()) + "\n" +
                "<time> DEBUG do_search:search_fitting_type{dn=\"" + machine + "\"}: crewlist: Tried to search DN " +
                machine + "\n" + "<time> ERROR crewlist: " + message + "\n");
}

// The failure text of a person lookup whose entry is missing below an existing `parent`.
std::string missing_person_failure(const std::string& dn, const std::string& not_found) {
  return "LDAP operation error: LDAP search (base: '" + dn +
         "', scope: base, filter: '(objectClass=person)', attributes: displayName uid) failed: " + not_found +
         "\n  to reproduce: ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b '" + dn +
         "' -s base '(objectClass=person)' displayName uid";
}

TEST(Crewlist, AMissingPersonEndsTheRunWithTheSearchFailureAndTheReference) {
  const Scenario& scenario = Directory::shared().scenario(
      "crewlist-lost-person",
      e2e::apollo_ldif("owner: uid=reader,ou=people,{base}\nmember: uid=Gone,ou=people,{base}"));
  const std::string& base = scenario.base_dn;
  const std::string gone = "uid=Gone,ou=people," + base;
  expect_failure(run_crewlist(scenario),
                 missing_person_failure(gone, "entry '" + gone + "' does not exist (noSuchObject, its parent 'ou=people," +
                                                  base + "' does exist)") +
                     "\n  '" + gone + "' is a member of project 'cn=Apollo,ou=projects," + base + "'");
}

TEST(Crewlist, AMissingAdministratorNamesTheOrganizationAndTheProject) {
  const Scenario& scenario = Directory::shared().scenario(
      "crewlist-lost-admin",
      e2e::organizations_ldif(e2e::organization_ldif(
          "Acme", "Acme", {"uid=reader,ou=people,{base}", "uid=gone,ou=retired,ou=people,{base}"})) +
          e2e::apollo_ldif("client: o=Acme,ou=organizations,{base}"));
  const std::string& base = scenario.base_dn;
  const std::string gone = "uid=gone,ou=retired,ou=people," + base;
  const std::string organization = "o=Acme,ou=organizations," + base;
  expect_failure(run_crewlist(scenario),
                 missing_person_failure(gone, "'ou=retired,ou=people," + base + "' does not exist, so neither does '" +
                                                  gone + "' (noSuchObject, deepest existing ancestor: 'ou=people," +
                                                  base + "')") +
                     "\n  '" + gone + "' is a system administrator of organization '" + organization + "'" + "\n  '" +
                     organization + "' is a client of project 'cn=Apollo,ou=projects," + base + "'");
}

TEST(Crewlist, TheReferencesWriteTheDnsOfOrganizationAndProjectEscaped) {
  const Scenario& scenario = Directory::shared().scenario(
      "crewlist-reserved-reference",
      e2e::organizations_ldif(e2e::organization_ldif(R"(Acme\2C Inc.)", "Acme, Inc.", {"cn=x,ou=machines,{base}"})) +
          e2e::projects_ldif(R"(dn: cn=Apollo\, Mark II,ou=projects,{base}
objectClass: project
cn: Apollo, Mark II
client: o=Acme\2C Inc.,ou=organizations,{base}
)"));
  const std::string& base = scenario.base_dn;
  const std::string machine = "cn=x,ou=machines," + base;
  const std::string organization = "o=Acme\\, Inc.,ou=organizations," + base;
  const std::string project = "cn=Apollo\\, Mark II,ou=projects," + base;
  // Both DNs that crewlist writes name their entries; the client DN is the project's value, as
  // the server spells it.
  EXPECT_EQ(e2e::values_of_entry(scenario, organization, "o"), std::vector<std::string>{"Acme, Inc."});
  const std::vector<std::string> clients = e2e::values_of_entry(scenario, project, "client");
  ASSERT_EQ(clients.size(), 1U);
  expect_failure(run_crewlist(scenario),
                 missing_person_failure(machine, "'ou=machines," + base + "' does not exist, so neither does '" +
                                                     machine + "' (noSuchObject, deepest existing ancestor: '" + base +
                                                     "')") +
                     "\n  '" + machine + "' is a system administrator of organization '" + organization + "'\n  '" + clients.front() +
                     "' is a client of project '" + project + "'");
}

TEST(Crewlist, APersonWithTwoDisplayNamesEndsTheRunWithTheConversionFailure) {
  // displayName is single-valued, so only a server that does not check its schema hands out two.
  const auto directory = Directory::start({.preloaded = {{.name = "crewlist-two-names",
                                                         .ldif = R"(
dn: uid=twin,ou=people,{base}
objectClass: inetOrgPerson
uid: twin
cn: Twin
sn: Twin
displayName: Twin One
displayName: Twin Two

)" + e2e::apollo_ldif("leader: uid=twin,ou=people,{base}"),
                                                         .schema_checked = false}}});
  const Scenario& scenario = directory->scenario("crewlist-two-names");
  const std::string& base = scenario.base_dn;
  const std::string twin = "uid=twin,ou=people," + base;
  expect_failure(run_crewlist(scenario),
                 "Error converting a string ldap attribute result to its proper type: encountered 2 string values "
                 "(expected exactly one) in input for " +
                     twin +
                     " attribute displayName when converting a required value of a type that only supports String "
                     "inputs\n  '" +
                     twin + "' is a leader of project 'cn=Apollo,ou=projects," + base + "'");
}

}  // namespace
