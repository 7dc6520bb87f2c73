/*
 * Checks how a list of directives is parsed into a filter and which records that filter lets
 * through. A table of cases drives one parameterised test, which parses the directives and asks
 * the filter about one level and target. The plain tests at the end look at the other half of the
 * parse result, the directives that were refused, which the table leaves unchecked. Parsing does
 * not fail as a whole: it yields a filter and a list of refusals side by side.
 */
#include "directory/log/filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace directory::log {
namespace {

// One question to a filter: is a record of this level and target shown under these directives?
struct FilterCase {
  std::string directives;
  std::string target;
  Level level;
  bool shown;
  // GoogleTest finds this through the argument's type and uses it to describe the parameter of a
  // failing case.
  friend void PrintTo(const FilterCase& c, std::ostream* out) {
    // Indexed by the numeric value of the level, so the order here has to follow that of Level.
    static constexpr const char* level_names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
    *out << level_names[static_cast<int>(c.level)] << " of " << c.target << " under "
         << testing::PrintToString(c.directives);
  }
};

// Carries no state; TEST_P needs a fixture class to receive the parameters.
class FilterDirectives : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterDirectives, DecideWhetherARecordIsShown) {
  const auto& example = GetParam();
  const auto parsed = parse_filter(example.directives);
  EXPECT_EQ(parsed.filter.enabled(example.level, example.target), example.shown);
}

// Prefixes are compared by characters, not by whole parts between colons: crew=debug covers
// crewlist. With "directory::ldap=debug,directory=warn,trace", all three directives match
// directory::ldap::driver; the longest target decides, so a trace record is dropped although the
// bare trace comes last. The errors-only default applies only while no directive is valid:
// "nonsense=xyz" shows an error of crewlist, but "crewlist=verbose,rollcall=info" does not, since
// rollcall=info is valid and leaves crewlist uncovered.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterDirectives,
    testing::Values(
        // Without a valid directive only ERROR records pass, of every target.
        FilterCase{"", "crewlist", Level::Error, true}, FilterCase{"", "directory::ldap", Level::Error, true},
        FilterCase{"", "crewlist", Level::Warn, false}, FilterCase{"  ,, ", "crewlist", Level::Warn, false},
        FilterCase{"nonsense=xyz", "crewlist", Level::Error, true},
        FilterCase{"nonsense=xyz", "crewlist", Level::Warn, false},
        // A bare level covers every target.
        FilterCase{"debug", "anything", Level::Debug, true}, FilterCase{"debug", "anything", Level::Info, true},
        FilterCase{"debug", "anything", Level::Trace, false}, FilterCase{"trace", "x", Level::Trace, true},
        FilterCase{"warn", "x", Level::Warn, true}, FilterCase{"warn", "x", Level::Info, false},
        FilterCase{"off", "crewlist", Level::Error, false},
        // Level names in any case, blanks around directives and their parts.
        FilterCase{"DEBUG", "crewlist", Level::Debug, true},
        FilterCase{" info , crewlist = Trace ", "crewlist", Level::Trace, true},
        FilterCase{" info , crewlist = Trace ", "rollcall", Level::Debug, false},
        // A target nothing covers is not shown at all.
        FilterCase{"crewlist=debug", "crewlist", Level::Debug, true},
        FilterCase{"crewlist=debug", "rollcall", Level::Error, false},
        FilterCase{"crewlist=debug", "crewlist::member", Level::Debug, true},
        FilterCase{"crew=debug", "crewlist", Level::Debug, true},
        FilterCase{"crewlist::member=debug", "crewlist", Level::Error, false},
        // The most specific matching prefix wins, wherever it stands in the list.
        FilterCase{"trace,directory=warn,directory::ldap=debug", "directory::ldap::driver", Level::Debug, true},
        FilterCase{"directory::ldap=debug,directory=warn,trace", "directory::ldap::driver", Level::Trace, false},
        FilterCase{"trace,directory=warn,directory::ldap=debug", "directory::session", Level::Info, false},
        FilterCase{"trace,directory=warn,directory::ldap=debug", "directory", Level::Warn, true},
        FilterCase{"trace,directory=warn,directory::ldap=debug", "rollcall", Level::Trace, true},
        FilterCase{"crewlist=off,error", "crewlist", Level::Error, false},
        FilterCase{"crewlist=off,error", "rollcall", Level::Error, true},
        FilterCase{"error,crewlist=info", "crewlist", Level::Info, true},
        // Of two directives for one target the later one applies.
        FilterCase{"crewlist=debug,crewlist=warn", "crewlist", Level::Info, false},
        FilterCase{"crewlist=warn,crewlist=debug", "crewlist", Level::Debug, true},
        // Invalid directives are skipped; the valid ones still apply.
        FilterCase{"nonsense=xyz,debug", "crewlist", Level::Debug, true},
        FilterCase{"crewlist=verbose,rollcall=info", "crewlist", Level::Error, false}));

TEST(FilterParsing, ListsEachInvalidDirectiveWithAReason) {
  // Refused are an unknown level, an empty target, an empty level, a bare word that is no level,
  // and a second equals sign. The valid debug and the info between blanks must not be listed.
  const auto parsed = parse_filter("nonsense=xyz,debug,=info,crewlist=,loud, info ,a=b=c");
  std::vector<std::string> directives;
  for (const auto& invalid : parsed.invalid) {
    directives.push_back(invalid.directive);
    EXPECT_FALSE(invalid.reason.empty()) << invalid.directive;
  }
  // Compares the order too: refusals are listed as they stand in the input, each with its own
  // text.
  EXPECT_EQ(directives, (std::vector<std::string>{"nonsense=xyz", "=info", "crewlist=", "loud", "a=b=c"}));
}

TEST(FilterParsing, ValidDirectivesLeaveNothingToReport) {
  // An empty list is no mistake; it gives the default filter without a report.
  EXPECT_TRUE(parse_filter("").invalid.empty());
  EXPECT_TRUE(parse_filter("trace,crewlist=off,directory::ldap=WARN").invalid.empty());
}

}  // namespace
}  // namespace directory::log
