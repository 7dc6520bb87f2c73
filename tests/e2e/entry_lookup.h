// Whether a DN a program printed names an entry on the server: the OpenLDAP tool's base search
// with it, so that the text is checked by a parser other than the programs' own.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testbed/testbed.h"

namespace e2e {

// The values of `attribute` of the entry at `dn`, as the tool prints them (printable ones only);
// the tool's complaint fails the test.
inline std::vector<std::string> values_of_entry(const testbed::Scenario& scenario, const std::string& dn,
                                                const std::string& attribute) {
  testbed::ProgramSetup setup;
  setup.arguments = {"-x", "-LLL", "-o", "ldif-wrap=no", "-H", scenario.ldap_url(), "-b", dn, "-s", "base",
                     "(objectClass=*)", attribute};
  const testbed::RunResult result = testbed::run_program("/usr/bin/ldapsearch", setup);
  EXPECT_EQ(result.exit_code, 0) << dn << "\n" << result.describe();
  const std::string prefix = attribute + ": ";
  std::vector<std::string> values;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(prefix)) {
      values.push_back(line.substr(prefix.size()));
    }
  }
  return values;
}

}  // namespace e2e
