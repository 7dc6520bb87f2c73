/*
 * Pins down where home_directory() takes its answer from: a non-empty HOME as it stands, otherwise
 * the password database, and no value for a user without an entry there. ScopedHome changes HOME
 * around each call, and outcome() turns the optional into text that a forked child can hand back.
 */
#include "directory/settings/home_directory.h"

#include <optional>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scoped_home.h"
#include "testbed/forked_child.h"

namespace directory {
namespace {

std::string outcome(const std::optional<std::filesystem::path>& home) { return home ? home->string() : "<none>"; }

TEST(HomeDirectory, PrefersANonEmptyHome) {
  const ScopedHome home{"/some/where/"};
  EXPECT_EQ(outcome(home_directory()), "/some/where/");
}

TEST(HomeDirectory, FallsBackToThePasswordDatabaseWhenHomeIsEmptyOrUnset) {
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr) << "the test user has no password database entry";
  // Copied because a later getpwuid may overwrite the static storage entry points to.
  const std::string expected = entry->pw_dir;
  ASSERT_FALSE(expected.empty());
  for (const auto& value : {std::optional<std::string>{""}, std::optional<std::string>{}}) {
    const ScopedHome home{value};
    EXPECT_EQ(outcome(home_directory()), expected) << "HOME " << (value ? "empty" : "unset");
  }
}

TEST(HomeDirectory, IsNoneForAUserThePasswordDatabaseDoesNotKnow) {
  constexpr uid_t unknown_user_id = 3999999;
  if (geteuid() != 0) {
    GTEST_SKIP() << "taking another user id needs root";
  }
  // With an entry for this id, the child could find a home.
  ASSERT_EQ(getpwuid(unknown_user_id), nullptr);
  const ScopedHome home{std::nullopt};
  const auto run = testbed::run_forked_for_text([] { return outcome(home_directory()); }, {.user_id = unknown_user_id});
  EXPECT_EQ(run.result, "<none>");
}

}  // namespace
}  // namespace directory
