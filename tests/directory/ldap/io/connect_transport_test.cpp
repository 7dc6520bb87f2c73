// How opening a connection fails before any LDAP is spoken: URL, resolver and socket texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>

#include "directory/ldap/io/connection.h"
#include "io_harness.h"
#include "testbed/private_name_service.h"

namespace directory::ldap {
namespace {

using test_support::IoHarness;

// A loopback port that nothing listens on: one the system just handed out and took back.
std::uint16_t unused_port() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

std::string open_failure(IoHarness& harness, const std::string& url) {
  auto outcome = harness.run([&]() -> asio::awaitable<std::string> {
    auto connection = co_await Connection::open(url, nullptr, harness.worker_executor());
    co_return connection ? "connected" : display_text(connection.error());
  }());
  return outcome.value_or("did not finish");
}

// Host names are looked up where only localhost is known, so the unknown one fails without a
// question to any name server.
TEST(TransportTest, OpeningFailsWithTheTextOfTheStepThatFailed) {
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {"ldap://127.0.0.1:" + std::to_string(unused_port()), "I/O error: Connection refused (os error 111)"},
      {"ldap://localhost:" + std::to_string(unused_port()), "I/O error: Connection refused (os error 111)"},
      {"ldaps://no-such-host.invalid", "I/O error: failed to lookup address information: Name or service not known"},
      {"ldapi://%2Fnonexistent%2Fldapi", "I/O error: No such file or directory (os error 2)"},
      {"ldapi://%2F" + std::string(200, 'x'), "I/O error: File name too long (os error 36)"},
      {"ftp://host", "unknown LDAP URL scheme: ftp"},
  };
  std::string expected;
  for (const Case& failing : cases) {
    expected += failing.url + ": " + failing.error + "\n";
  }
  EXPECT_EQ(testbed::with_private_name_service([&] {
              IoHarness harness;
              std::string seen;
              for (const Case& failing : cases) {
                seen += failing.url + ": " + open_failure(harness, failing.url) + "\n";
              }
              return seen;
            }),
            expected);
}

// The system takes a socket path up to its first NUL, or, with a NUL first, as a name outside
// the file system: neither is the socket the URL names.
TEST(TransportTest, ASocketPathWithANulByteNamesNoSocket) {
  IoHarness harness;
  const std::string path = "/tmp/transport_test_" + std::to_string(::getpid());
  asio::io_context context;
  const asio::local::stream_protocol::acceptor listening(context, asio::local::stream_protocol::endpoint(path));
  const asio::local::stream_protocol::acceptor abstract(context,
                                                        asio::local::stream_protocol::endpoint(std::string("\0", 1) + path));
  std::string encoded;
  for (const char c : path) {
    encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  }
  EXPECT_EQ(open_failure(harness, "ldapi://" + encoded + "%00.old"), "I/O error: Invalid argument (os error 22)");
  EXPECT_EQ(open_failure(harness, "ldapi://%00" + encoded), "I/O error: Invalid argument (os error 22)");
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace directory::ldap
