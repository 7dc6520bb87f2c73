// Host-name lookups in the test process itself, made where no name reaches the machine's resolver: a
// forked child that sees the private hosts file and name-service choices of the program runs
// (testbed/private_mounts.h), so localhost is 127.0.0.1 and any other name is unknown at once.
//
//   const std::string failure = testbed::with_private_name_service([] {
//     IoHarness harness;  // threads and I/O contexts of the child's own
//     return open_failure(harness, "ldaps://no-such-host.invalid");
//   });
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace testbed {

// Runs `body` in that child and returns what it returned. The child has only the calling thread,
// so `body` starts whatever threads it needs. Throws a Failure when the child cannot set up the
// view, when `body` throws, and when the child outlives `time_limit` (it is killed then).
std::string with_private_name_service(const std::function<std::string()>& body,
                                      std::chrono::seconds time_limit = std::chrono::seconds(60));

}  // namespace testbed
