// The directories the benchmarks run on, as LDIF for the test bed's bulk load.
#pragma once

#include <cstddef>

#include "testbed/directory.h"

namespace bench {

// `persons` persons below ou=people (besides the reader), each with displayName, uid, two mail
// values and o; the uids come in an order that the listing has to sort.
testbed::PreloadedScenario people_directory(std::size_t persons);

struct ProjectShape {
  std::size_t projects = 10'000;
  std::size_t persons = 20'000;       // twice the projects: each is one project's owner or first member
  std::size_t organizations = 1'000;  // at most half the persons, who administer two each

  // What the listing asks the directory: the project search, each distinct related DN once (every
  // person and every organization), and each organization's two administrators.
  std::size_t searches() const { return 1 + persons + organizations * 3; }
};

// Projects with cn, an owner, a client organization and two members; organizations with two
// system administrators each. Every person is the owner or the first member of one project; the
// second members and the clients are shared between projects.
testbed::PreloadedScenario project_directory(const ProjectShape& shape);

// Nothing to list: the suffix entry, ou=people and ou=projects, both without children.
testbed::PreloadedScenario empty_directory();

}  // namespace bench
