// Host-name lookups in the test process itself, made where no name reaches the machine's resolver: a
// forked child that sees the private hosts file and name-service choices of the program runs
// (testbed/private_mounts.h), so localhost is 127.0.0.1 and any other name is unknown at once.
//
//   const std::string failure = testbed::with_private_name_service([] {
//     IoHarness harness;  // threads and I/O contexts of the child's own
//     return open_failure(harness, "ldaps://no-such-host.invalid");
//   });
#pragma once

#include <functional>
#include <string>

namespace testbed {

// Runs `body` in that child (testbed/forked_child.h) and returns what it returned. The child has
// only the calling thread, so `body` starts whatever threads it needs. A child that cannot set up
// the view, throws or hangs fails the current test.
std::string with_private_name_service(const std::function<std::string()>& body);

}  // namespace testbed
