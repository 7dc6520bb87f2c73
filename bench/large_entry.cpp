/*
 * Generates one person with 10,000 values of 10,000 bytes and describes the comparison that lists
 * it. The directory and the checks share the two constants below, so a changed size carries
 * through to both.
 */
#include "bench/large_entry.h"

#include <iterator>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace bench {

namespace {

constexpr std::size_t organization_count = 10'000;
constexpr std::size_t organization_size = 10'000;  // bytes of each value

void require(bool condition, const std::string& what) {
  if (!condition) {
    throw std::runtime_error("check failed: " + what);
  }
}

}  // namespace

testbed::PreloadedScenario large_entry_directory() {
  std::string ldif = "dn: uid=large,ou=people,{base}\nobjectClass: inetOrgPerson\nuid: large\ncn: Large\nsn: Large\n"
                     "displayName: Large\n";
  // The 4 bytes beside each value are "o: " and the newline, and 200 covers the other lines, so
  // the string of about 100 MB need not be copied as it grows.
  ldif.reserve(organization_count * (organization_size + 4) + 200);
  for (std::size_t index = 0; index < organization_count; ++index) {
    // Five digits and a space make 6 bytes, and the empty string padded with the letter o fills
    // the other 9,994. The number keeps the values distinct, as an attribute may not hold the same
    // value twice.
    fmt::format_to(std::back_inserter(ldif), "o: {:05} {:o<{}}\n", index, "", organization_size - 6);
  }
  return {"large", std::move(ldif) + "\n"};
}

Comparison large_entry_comparison(const testbed::Scenario& scenario, const std::string& url,
                                  const std::string& transport) {
  Contender ldapsearch{"ldapsearch",
                       {"/usr/bin/ldapsearch", "-Q", "-LLL", "-o", "ldif-wrap=no", "-H", url, "-Y", "EXTERNAL", "-b",
                        "ou=people," + scenario.base_dn, "-s", "one", "(objectClass=person)", "displayName", "uid",
                        "mail", "o"}};
  return {fmt::format("one person of {} MB over {}", organization_count * organization_size / 1'000'000, transport),
          {"rollcall", {ROLLCALL_PROGRAM}},
          {{std::move(ldapsearch), 2.0}},
          std::nullopt,
          [](const std::vector<CheckedRun>& runs) {
            const auto document = nlohmann::json::parse(runs[0].output);
            require(document.is_array() && document.size() == 2, "rollcall lists the large person and the reader");
            require(document[0]["uid"] == "large" && document[0]["organizations"].size() == organization_count,
                    "rollcall lists every organization of the large person");
            // The values alone come to 100,000,000 bytes, so a complete listing must be longer
            // than that.
            require(runs[1].output.size() > organization_count * organization_size, "ldapsearch prints the large person");
            require(runs[0].searches == 1 && runs[1].searches == 1, "one search each");
          }};
}

}  // namespace bench
