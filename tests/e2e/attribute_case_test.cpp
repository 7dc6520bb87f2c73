// Both programs against a scripted server that spells attribute descriptions its own way, as
// servers may: slapd echoes the spelling asked for, so only a scripted one shows that the
// programs find `Mail`, `O`, `DISPLAYNAME` or `systemadministrator` all the same.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "log_lines.h"
#include "testbed/fake_ldap_server.h"
#include "testbed/testbed.h"

namespace {

using testbed::Bytes;
using testbed::FakeLdapServer;
using testbed::FakeTurn;

const std::string kBase = "dc=fake,dc=test";
const std::string kAnn = "uid=ann,ou=people," + kBase;
const std::string kBob = "uid=bob,ou=people," + kBase;
const std::string kAcme = "o=Acme,ou=organizations," + kBase;

FakeTurn answer(std::function<Bytes(std::int32_t)> reply) { return FakeTurn{std::move(reply), false, true}; }

struct Entry {
  std::string dn;
  std::vector<testbed::FakeAttribute> attributes;
};
using SearchAnswer = std::vector<Entry>;

// Bind and Who am I?, then one turn per search, each answered with its entries.
std::vector<FakeTurn> conversation(const std::vector<SearchAnswer>& searches) {
  std::vector<FakeTurn> turns{
      answer([](std::int32_t id) { return testbed::bind_response(id, 0); }),
      answer([](std::int32_t id) {
        return testbed::extended_response(id, 0, std::nullopt, "dn:uid=reader,ou=people," + kBase);
      }),
  };
  for (const auto& entries : searches) {
    turns.push_back(answer([entries](std::int32_t id) {
      std::vector<Bytes> messages;
      for (const Entry& entry : entries) {
        messages.push_back(testbed::search_entry(id, entry.dn, entry.attributes));
      }
      messages.push_back(testbed::search_done(id, 0));
      return testbed::concatenated(messages);
    }));
  }
  return turns;
}

testbed::RunResult run_against(const char* program, const FakeLdapServer& server) {
  const testbed::Scenario& scenario = testbed::Directory::shared().scenario("attribute-case", "");
  testbed::ProgramSetup setup = testbed::setup_for(scenario, server.url());
  setup.environment = {{"NO_COLOR", "1"}};
  setup.time_limit = std::chrono::seconds(20);
  return testbed::run_program(program, setup);
}

// A description that comes twice in different cases is one attribute repeated: its later text
// values replace the earlier ones. An option makes another attribute in any case.
TEST(AttributeCase, RollcallFindsThePersonsAttributesInTheServersSpelling) {
  const FakeLdapServer server(conversation({{
      {kBob,
       {{"displayname", {"Bob"}},
        {"Uid", {"bob"}},
        {"mail", {"old@fake.test"}},
        {"MAIL", {"bob@fake.test", "b@fake.test"}},
        {"O;lang-de", {"Acme GmbH"}},
        {"o", {"Acme"}}}},
      {kAnn, {{"DISPLAYNAME", {"Ann"}}, {"UID", {"ann"}}, {"Mail", {"ann@fake.test"}}, {"O", {"Acme", "Globex"}}}},
  }}));
  const testbed::RunResult run = run_against(ROLLCALL_PROGRAM, server);
  EXPECT_EQ(run.exit_code, 0) << run.describe();
  EXPECT_EQ(run.out, R"([{"dn":")" + kAnn +
                         R"(","display_name":"Ann","uid":"ann","emails":["ann@fake.test"],"organizations":["Acme","Globex"]},)"
                         R"({"dn":")" + kBob +
                         R"(","display_name":"Bob","uid":"bob","emails":["bob@fake.test","b@fake.test"],"organizations":["Acme"]}])"
                         "\n");
  EXPECT_EQ(run.err, "");
}

// The failure names the attribute as the program asked for it, not as the server spelled it.
TEST(AttributeCase, RollcallNamesTheAttributeAsItAskedForIt) {
  const FakeLdapServer server(
      conversation({{{kAnn, {{"DisplayName", {"Ann"}}, {"UID", {"ann"}}, {"DISPLAYNAME", {"Ann", "Anna"}}}}}}));
  const testbed::RunResult run = run_against(ROLLCALL_PROGRAM, server);
  EXPECT_EQ(run.exit_code, 1) << run.describe();
  EXPECT_EQ(e2e::without_timestamps(run.out),
            "<time> ERROR rollcall: encountered 2 string values (expected exactly one) in input for " + kAnn +
                " attribute displayName when converting a required value of a type that only supports String "
                "inputs\n");
  EXPECT_EQ(run.err, "");
}

// The project's cn and roles, the organization's administrators and the persons' names all
// come spelled otherwise; the organization's first list of administrators is replaced by its
// second, so only Ann is looked up for it.
TEST(AttributeCase, CrewlistFindsProjectsOrganizationsAndPersonsInTheServersSpelling) {
  const FakeLdapServer server(conversation({
      {{"cn=Apollo,ou=projects," + kBase,
        {{"cn", {"Old name"}}, {"CN", {"Apollo"}}, {"Owner", {kAcme}}, {"MEMBER", {kBob}}}}},
      {{kAcme, {{"systemAdministrator", {"uid=gone,ou=people," + kBase}}, {"systemadministrator", {kAnn}}}}},
      {{kAnn, {{"DISPLAYNAME", {"Ann"}}, {"UID", {"ann"}}}}},
      {{kBob, {{"DisplayName", {"Bob"}}, {"Uid", {"bob"}}}}},
  }));
  const testbed::RunResult run = run_against(CREWLIST_PROGRAM, server);
  EXPECT_EQ(run.exit_code, 0) << run.describe();
  EXPECT_EQ(run.out, R"([{"display_name":"Apollo","persons":[{"dn":")" + kAnn + R"(","display_name":"Ann","uid":"ann"},)"
                         R"({"dn":")" + kBob + R"(","display_name":"Bob","uid":"bob"}]}])"
                         "\n");
  EXPECT_EQ(run.err, "");
  // Bind, Who am I?, the projects, the organization and its one administrator, the member.
  EXPECT_EQ(server.requests().size(), 6U);
}

}  // namespace
