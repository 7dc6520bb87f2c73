// One entry of several megabytes, far beyond one read of the connection, listed whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "testbed/testbed.h"

namespace {

// Builds a person whose 2500 organization values add up to about three megabytes, runs the
// rollcall program against it over ldaps, and compares the parsed JSON with the same list that
// went into the LDIF, so a lost, cut or reordered value fails.
TEST(LargeEntry, RollcallListsAPersonOfThreeMegabytesWhole) {
  std::vector<std::string> organizations;
  std::string ldif = "dn: uid=big,ou=people,{base}\nobjectClass: inetOrgPerson\nuid: big\ncn: big\nsn: big\n"
                     "displayName: Big\n";
  for (int index = 0; index < 2500; ++index) {
    // An empty string padded with x to 1200 characters gives values of 1209 bytes. The four-digit
    // index keeps them distinct and makes insertion order equal byte order.
    organizations.push_back(fmt::format("Org {:04} {:x<1200}", index, ""));
    ldif += "o: " + organizations.back() + "\n";
  }
  const testbed::Scenario& scenario = testbed::Directory::shared().scenario("large-entry", ldif);
  testbed::ProgramSetup setup = testbed::setup_for(scenario, scenario.ldaps_url());
  setup.environment = {{"NO_COLOR", "1"}};
  const testbed::RunResult run = testbed::run_program(ROLLCALL_PROGRAM, setup);
  ASSERT_EQ(run.exit_code, 0) << run.describe();
  const auto document = nlohmann::json::parse(run.out);
  ASSERT_EQ(document.size(), 2u);  // and the reader
  EXPECT_EQ(document[0]["uid"], "big");
  EXPECT_EQ(document[0]["organizations"].get<std::vector<std::string>>(), organizations);
  EXPECT_EQ(run.err, "");
}

}  // namespace
