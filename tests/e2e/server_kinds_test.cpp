// Both programs against each kind of directory server: the cases that mean the same on slapd and on
// 389 Directory Server, and, where the servers answer differently, each server's answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/container_ldif.h"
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
using testbed::ServerKind;

struct Program {
  const char* name;
  const char* path;
};
constexpr Program kRollcall{"rollcall", ROLLCALL_PROGRAM};
constexpr Program kCrewlist{"crewlist", CREWLIST_PROGRAM};

RunResult run(const Program& program, const Scenario& scenario, const std::string& url) {
  testbed::ProgramSetup setup = testbed::setup_for(scenario, url);
  setup.environment = {{"NO_COLOR", "1"}};
  return testbed::run_program(program.path, setup);
}

// A failed run writes nothing but its one ERROR record; this is its message.
std::string failure_of(const Program& program, const RunResult& run) {
  const std::string prefix = "<time> ERROR " + std::string(program.name) + ": ";
  const std::string out = e2e::without_timestamps(run.out);
  if (run.exit_code != 1 || !out.starts_with(prefix) || !out.ends_with("\n") || !run.err.empty()) {
    return "not one failure record: " + run.describe();
  }
  return out.substr(prefix.size(), out.size() - prefix.size() - 1);
}

std::string search_failure(const std::string& base, const std::string& scope, const std::string& attributes,
                           const std::string& cause) {
  return "LDAP search (base: '" + base + "', scope: " + scope + ", filter: '(objectClass=person)', attributes: " +
         attributes + ") failed: " + cause + "\n  to reproduce: ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b '" + base +
         "' -s " + scope + " '(objectClass=person)' " + attributes;
}

// People, an organization with an administrator and an account among its administrators, and two
// projects that name one person twice.
const std::string kCompany =
    e2e::person_ldif("uid=amy,ou=people,{base}", "amy", "Amy Ash", "mail: amy@example.org\n") +
    e2e::person_ldif("uid=bob,ou=people,{base}", "bob", "Bob Birch", "o: Acme\n") + e2e::accounts_ldif({"backup"}) +
    e2e::organizations_ldif(
        e2e::organization_ldif("Acme", "Acme", {"uid=bob,ou=people,{base}", "uid=backup,ou=accounts,{base}"})) +
    e2e::projects_ldif(R"(dn: cn=Apollo,ou=projects,{base}
objectClass: project
cn: Apollo
owner: uid=amy,ou=people,{base}
client: o=Acme,ou=organizations,{base}
member: uid=amy,ou=people,{base}

dn: cn=Gemini,ou=projects,{base}
objectClass: project
cn: Gemini
leader: uid=amy,ou=people,{base}
member: uid=ghost,ou=accounts,{base}
)");

// More persons below ou=people than 389 looks through by default (5000), p0000 to p5099 and the
// reader. Preloaded: added over LDAP, one after the other, they take 12 to 24 s on 389.
constexpr int kCrowd = 5100;

std::string crowd_uid(int index) {
  const std::string digits = std::to_string(index);
  return "p" + std::string(4 - digits.size(), '0') + digits;
}

std::string crowd_ldif() {
  std::string ldif;
  for (int index = 0; index < kCrowd; ++index) {
    const std::string uid = crowd_uid(index);
    ldif += e2e::person_ldif("uid=" + uid + ",ou=people,{base}", uid, uid);
  }
  return ldif;
}

// The listing of the crowd, in uid order.
std::string crowd_document(const std::string& base) {
  std::string document = "[";
  for (int index = 0; index < kCrowd; ++index) {
    const std::string uid = crowd_uid(index);
    document += R"({"dn":"uid=)" + uid + ",ou=people," + base + R"(","display_name":")" + uid + R"(","uid":")" +
                uid + R"(","emails":[],"organizations":[]},)";
  }
  return document + R"({"dn":"uid=reader,ou=people,)" + base +
         R"(","display_name":"Reader","uid":"reader","emails":[],"organizations":[]}])" + "\n";
}

// Empty when equal; otherwise where the texts part, for documents too long to show whole.
std::string first_difference(const std::string& actual, const std::string& expected) {
  const auto [at, _] = std::ranges::mismatch(actual, expected);
  if (at == actual.end() && actual.size() == expected.size()) {
    return "";
  }
  const auto offset = static_cast<std::size_t>(at - actual.begin());
  const std::size_t from = offset < 100 ? 0 : offset - 100;
  return "at byte " + std::to_string(offset) + " of " + std::to_string(actual.size()) + ": \"" +
         actual.substr(from, 200) + "\" instead of \"" + expected.substr(from, 200) + "\"";
}

class ServerKinds : public testing::TestWithParam<ServerKind> {
 protected:
  // 389 maps an ldapi peer to a DN of the test bed's choice only when the peer is root.
  void SetUp() override {
    if (on_389() && geteuid() != 0) {
      GTEST_SKIP() << "the 389 Directory Server cases run as root only";
    }
  }
  static bool on_389() { return GetParam() == ServerKind::Ds389; }
  static Directory& directory() { return Directory::shared(GetParam()); }
  static const Scenario& company() { return directory().scenario("company", kCompany); }
};

TEST_P(ServerKinds, BothProgramsListTheSameOverLdapsAndLdapi) {
  const Scenario& scenario = company();
  const std::string& base = scenario.base_dn;
  const std::string amy = R"({"dn":"uid=amy,ou=people,)" + base + R"(","display_name":"Amy Ash","uid":"amy")";
  const std::string bob = R"({"dn":"uid=bob,ou=people,)" + base + R"(","display_name":"Bob Birch","uid":"bob")";
  const std::string reader =
      R"({"dn":"uid=reader,ou=people,)" + base + R"(","display_name":"Reader","uid":"reader")";
  const std::string people = "[" + amy + R"(,"emails":["amy@example.org"],"organizations":[]},)" + bob +
                             R"(,"emails":[],"organizations":["Acme"]},)" + reader +
                             R"(,"emails":[],"organizations":[]}])" + "\n";
  const std::string projects = R"([{"display_name":"Apollo","persons":[)" + amy + "}," + bob +
                               R"(}]},{"display_name":"Gemini","persons":[)" + amy + "}]}]\n";
  directory().map_ldapi_peer_to(scenario.reader_dn());
  for (const std::string& url : {scenario.ldaps_url(), scenario.ldapi_url()}) {
    SCOPED_TRACE(url);
    const RunResult listed_people = run(kRollcall, scenario, url);
    EXPECT_EQ(listed_people.exit_code, 0) << listed_people.describe();
    EXPECT_EQ(listed_people.out, people);
    const RunResult listed_projects = run(kCrewlist, scenario, url);
    EXPECT_EQ(listed_projects.exit_code, 0) << listed_projects.describe();
    EXPECT_EQ(listed_projects.out, projects);
  }
}

TEST_P(ServerKinds, CrewlistSearchesEachRelatedDnOnce) {
  const Scenario& scenario = company();
  const std::string& base = scenario.base_dn;
  const std::size_t offset = directory().log_text().size();
  const RunResult listed = run(kCrewlist, scenario, scenario.ldaps_url());
  ASSERT_EQ(listed.exit_code, 0) << listed.describe();
  // Amy, named three times, comes from the cache after the first; the administrators of an
  // organization are looked up each time; an account DN is never searched.
  const std::string log = directory().log_text();
  EXPECT_EQ(e2e::base_searches(log, offset, "uid=amy,ou=people," + base), 1U);
  EXPECT_EQ(e2e::base_searches(log, offset, "o=Acme,ou=organizations," + base), 1U);
  EXPECT_EQ(e2e::base_searches(log, offset, "uid=bob,ou=people," + base), 1U);
  EXPECT_EQ(e2e::base_searches(log, offset, "uid=backup,ou=accounts," + base), 1U);
  EXPECT_EQ(e2e::base_searches(log, offset, "uid=ghost,ou=accounts," + base), 0U);
}

TEST_P(ServerKinds, AMissingUnitIsExplainedWithTheServersMatchedDn) {
  const Scenario& scenario =
      directory().scenario("no-units", e2e::suffix_ldif("no-units", "No Units"), {.layout = testbed::Layout::Bare});
  const std::string& base = scenario.base_dn;
  // Over ldapi, since no entry is there for a certificate to stand for, which 389 insists on.
  directory().map_ldapi_peer_to(scenario.reader_dn());
  const auto missing = [&](const std::string& unit) {
    return "entry '" + unit + "," + base + "' does not exist (noSuchObject, its parent '" + base + "' does exist)";
  };
  EXPECT_EQ(failure_of(kRollcall, run(kRollcall, scenario, scenario.ldapi_url())),
            search_failure("ou=people," + base, "one", "displayName uid mail o", missing("ou=people")));
  const RunResult projects = run(kCrewlist, scenario, scenario.ldapi_url());
  EXPECT_NE(failure_of(kCrewlist, projects).find(missing("ou=projects")), std::string::npos) << projects.describe();
}

TEST_P(ServerKinds, AMissingRelatedPersonEndsCrewlistWithTheReference) {
  const Scenario& scenario = directory().scenario("lost-person", e2e::apollo_ldif("member: uid=gone,ou=people,{base}"));
  const std::string& base = scenario.base_dn;
  const std::string gone = "uid=gone,ou=people," + base;
  EXPECT_EQ(failure_of(kCrewlist, run(kCrewlist, scenario, scenario.ldaps_url())),
            "LDAP operation error: " +
                search_failure(gone, "base", "displayName uid",
                               "entry '" + gone + "' does not exist (noSuchObject, its parent 'ou=people," + base +
                                   "' does exist)") +
                "\n  '" + gone + "' is a member of project 'cn=Apollo,ou=projects," + base + "'");
}

TEST_P(ServerKinds, APersonWithoutUidFailsTheWholeListing) {
  const Scenario& scenario = directory().scenario(
      "no-uid", std::string(e2e::kPersonWithoutUid) + e2e::apollo_ldif("owner: cn=nouid,ou=people,{base}"));
  const std::string nouid = "cn=nouid,ou=people," + scenario.base_dn;
  const std::string counted = "encountered 0 string values (expected exactly one) in input for " + nouid +
                              " attribute uid when converting a required value of a type that only supports "
                              "String inputs";
  EXPECT_EQ(failure_of(kRollcall, run(kRollcall, scenario, scenario.ldaps_url())), counted);
  EXPECT_EQ(failure_of(kCrewlist, run(kCrewlist, scenario, scenario.ldaps_url())),
            "Error converting a string ldap attribute result to its proper type: " + counted + "\n  '" + nouid +
                "' is an owner of project 'cn=Apollo,ou=projects," + scenario.base_dn + "'");
}

TEST_P(ServerKinds, OverPlainLdapTheExternalBindIsRefused) {
  const Scenario& scenario = company();
  // Without TLS there is no certificate: slapd offers no mechanism, 389 calls the method
  // inappropriate.
  const std::string refusal =
      on_389() ? "rc=48 (inappropriateAuthentication), dn: \"\", text: \"SASL EXTERNAL bind requires an SSL "
                 "connection\""
               : "rc=7 (authMethodNotSupported), dn: \"\", text: \"SASL(-4): no mechanism available: \"";
  EXPECT_EQ(failure_of(kRollcall, run(kRollcall, scenario, scenario.ldap_url())),
            "ldap client Ldap error: LDAP operation result: " + refusal);
}

TEST_P(ServerKinds, ACertificateForNoEntry) {
  const Scenario& scenario = company();
  const testbed::TempDir dir("server_kinds_test");
  const testbed::Credential nobody = testbed::make_client_credential(
      dir.path(), directory().certificate_authority(), "nobody", "cn=nobody,ou=people," + scenario.base_dn);
  testbed::ProgramSetup setup = testbed::setup_for(scenario, scenario.ldaps_url());
  setup.ldaprc = "TLS_CACERT " + scenario.ca_cert.string() + "\nTLS_CERT " + nobody.cert.string() + "\nTLS_KEY " +
                 nobody.key.string() + "\n";
  setup.environment = {{"NO_COLOR", "1"}};
  const RunResult listed = testbed::run_program(ROLLCALL_PROGRAM, setup);
  if (on_389()) {
    // 389 looks for the entry and refuses the bind without one, saying why in its log only.
    EXPECT_EQ(failure_of(kRollcall, listed),
              "ldap client Ldap error: LDAP operation result: rc=49 (invalidCredentials), dn: \"\", text: \"\"");
    EXPECT_NE(directory().log_text().find("Client certificate mapping failed"), std::string::npos);
  } else {
    // slapd maps the subject by rule to uid=nobody,ou=people,<base> whether that entry exists or not,
    // and the listing reads what everyone may read.
    EXPECT_EQ(listed.exit_code, 0) << listed.describe();
    EXPECT_TRUE(listed.out.starts_with(R"([{"dn":"uid=amy,ou=people,)")) << listed.out;
  }
}

// A server may refuse a client certificate out of its dates with an alert, which TLS 1.3 lets
// come after the handshake, or close the connection without a word, as slapd does: whatever the
// failure says, the certificate's dates follow it.
TEST_P(ServerKinds, AClientCertificateOutOfItsDatesIsNamedWithThemAfterTheFailure) {
  const Scenario& scenario = company();
  const testbed::TempDir dir("server_kinds_test");
  struct Case {
    const char* name;
    testbed::Validity validity;
    std::string hint;
  };
  const Case cases[] = {
      {"expired", {"20000101000000Z", "20010101000000Z"},
       "; the client certificate has expired (valid from 2000-01-01 00:00:00 UTC to 2001-01-01 00:00:00 UTC)"},
      {"not-yet-valid", {"20900101000000Z", "20910630123456Z"},
       "; the client certificate is not yet valid (valid from 2090-01-01 00:00:00 UTC to 2091-06-30 12:34:56 UTC)"},
  };
  for (const Case& out_of_date : cases) {
    SCOPED_TRACE(out_of_date.name);
    const testbed::Credential reader =
        testbed::make_client_credential(dir.path(), directory().certificate_authority(), out_of_date.name,
                                        "cn=reader,ou=people," + scenario.base_dn, out_of_date.validity);
    testbed::ProgramSetup setup = testbed::setup_for(scenario, scenario.ldaps_url());
    setup.ldaprc = "TLS_CACERT " + scenario.ca_cert.string() + "\nTLS_CERT " + reader.cert.string() + "\nTLS_KEY " +
                   reader.key.string() + "\n";
    setup.environment = {{"NO_COLOR", "1"}};
    const std::string failure = failure_of(kRollcall, testbed::run_program(ROLLCALL_PROGRAM, setup));
    EXPECT_THAT(failure, testing::StartsWith("ldap client Ldap error: "));
    EXPECT_THAT(failure, testing::EndsWith(out_of_date.hint));
  }
}

TEST_P(ServerKinds, ABaseSearchOfAReferralEntry) {
  const Scenario& scenario = directory().scenario("referral", R"(
dn: uid=moved,ou=people,{base}
objectClass: referral
objectClass: extensibleObject
uid: moved
ref: ldap://127.0.0.1:9/uid=moved,ou=people,dc=elsewhere,dc=test

)" + e2e::apollo_ldif("member: uid=moved,ou=people,{base}"));
  const RunResult listed = run(kCrewlist, scenario, scenario.ldaps_url());
  const std::string moved = "uid=moved,ou=people," + scenario.base_dn;
  if (on_389()) {
    // 389 sends the reference as a continuation and ends the search with success: no person.
    EXPECT_EQ(listed.exit_code, 0) << listed.describe();
    EXPECT_EQ(listed.out, R"([{"display_name":"Apollo","persons":[]}])" "\n");
  } else {
    // slapd ends the search with the referral result.
    EXPECT_EQ(failure_of(kCrewlist, listed),
              "LDAP operation error: LDAP search (base: '" + moved +
                  "', scope: base, filter: '(objectClass=person)', attributes: displayName uid) failed: rc=10 "
                  "(referral) (matched DN: '" + moved + "')\n  to reproduce: ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b '" +
                  moved + "' -s base '(objectClass=person)' displayName uid\n  '" + moved +
                  "' is a member of project 'cn=Apollo,ou=projects," + scenario.base_dn + "'");
  }
}

TEST_P(ServerKinds, MorePeopleThanTheServersLimits) {
  const auto crowded = Directory::start({.kind = GetParam(), .preloaded = {{.name = "crowd", .ldif = crowd_ldif()}}});
  const Scenario& scenario = crowded->scenario("crowd");
  const std::string people = "ou=people," + scenario.base_dn;
  if (on_389()) {
    // 389 ends the search once it has sent 2000 entries, and it also gives up after looking
    // through 5000; the limits of the entry a client binds as replace the server's.
    const auto limited = [&](const std::string& cause) {
      return search_failure(people, "one", "displayName uid mail o", cause);
    };
    EXPECT_EQ(failure_of(kRollcall, run(kRollcall, scenario, scenario.ldaps_url())),
              limited("rc=4 (sizeLimitExceeded)"));
    crowded->modify("dn: " + scenario.reader_dn() + "\nchangetype: modify\nadd: nsSizeLimit\nnsSizeLimit: -1\n");
    EXPECT_EQ(failure_of(kRollcall, run(kRollcall, scenario, scenario.ldaps_url())),
              limited("rc=11 (adminLimitExceeded)"));
    crowded->modify("dn: " + scenario.reader_dn() +
                    "\nchangetype: modify\nadd: nsLookThroughLimit\nnsLookThroughLimit: -1\n");
  }
  // slapd has no limits here.
  const RunResult listed = run(kRollcall, scenario, scenario.ldaps_url());
  EXPECT_EQ(listed.exit_code, 0) << listed.describe().substr(0, 4000);
  EXPECT_EQ(first_difference(listed.out, crowd_document(scenario.base_dn)), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerKinds, testing::Values(ServerKind::Slapd, ServerKind::Ds389),
                         [](const testing::TestParamInfo<ServerKind>& kind) {
                           return std::string(testbed::name_of(kind.param));
                         });

}  // namespace
