/*
 * Plans the private view in the parent, then applies it and runs the body in a forked child, whose
 * text goes back to the caller.
 */
#include "testbed/private_name_service.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testbed/files.h"
#include "testbed/forked_child.h"
#include "testbed/private_mounts.h"

namespace testbed {

std::string with_private_name_service(const std::function<std::string()>& body) {
  const TempDir scratch("testbed-names");
  const detail::MountPlan plan = detail::plan_private_name_service(scratch.path().string());
  const ForkedOutcome outcome = run_forked_for_text([&] {
    if (const char* failed = detail::apply_private_mounts(plan); failed != nullptr) {
      std::fprintf(stderr, "%s failed: %s\n", failed, std::strerror(errno));
      // _Exit skips the exit handlers and buffered output that the child inherited from the test
      // process; stderr is unbuffered, so the message is already out.
      std::_Exit(2);
    }
    return body();
  });
  if (outcome.exit_status != 0) {
    ADD_FAILURE() << "with the private name service: " << outcome.err;
  }
  return outcome.result;
}

}  // namespace testbed
