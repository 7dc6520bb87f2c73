// Where tests look up host names: the programs under test and the helper for the test process both
// see a hosts file with localhost alone and look host names up in it only.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "testbed/testbed.h"

namespace {

using testbed::ProgramSetup;
using testbed::RunResult;

// The first IPv4 address of `name`, or the resolver's complaint.
std::string address_of(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int failed = ::getaddrinfo(name, nullptr, &hints, &found); failed != 0) {
    return ::gai_strerror(failed);
  }
  char host[NI_MAXHOST];
  const int written = ::getnameinfo(found->ai_addr, found->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
  ::freeaddrinfo(found);
  return written == 0 ? host : ::gai_strerror(written);
}

TEST(PrivateNameService, AProgramRunKnowsLocalhostAloneAndAsksNoNameServer) {
  ProgramSetup setup;
  setup.arguments = {"-c",
                     "getent hosts localhost | tr -s ' '; getent hosts no-such-host.invalid; echo status $?; "
                     "grep '^hosts:' /etc/nsswitch.conf"};
  const RunResult run = testbed::run_program("/bin/sh", setup);
  EXPECT_EQ(run.exit_code, 0) << run.describe();
  EXPECT_EQ(run.out, "127.0.0.1 localhost\nstatus 2\nhosts: files\n");
}

TEST(PrivateNameService, CodeOfTheTestProcessResolvesThereUnderItsOwnUserId) {
  const std::string seen = testbed::with_private_name_service([] {
    return std::string("localhost: ") + address_of("localhost") + "\nno-such-host.invalid: " +
           address_of("no-such-host.invalid") + "\nuid " + std::to_string(::getuid());
  });
  EXPECT_EQ(seen, "localhost: 127.0.0.1\nno-such-host.invalid: Name or service not known\nuid " +
                      std::to_string(::getuid()));
}

}  // namespace
