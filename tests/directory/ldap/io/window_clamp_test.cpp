// The socket's side of the long-link window rule, on a real TCP socket over loopback.
#include <gtest/gtest.h>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>

#include "directory/ldap/io/window_clamp.h"
#include "testbed/loopback_socket.h"

namespace directory::ldap {
namespace {

// Owns both ends of one loopback connection and closes them however the test ends, a failed
// assertion included. Both start at -1, so an end that was never opened cannot be taken for
// descriptor 0.
struct Connection {
  int client = -1;
  int server = -1;
  ~Connection() {
    close(client);
    close(server);
  }
};

// Fills its argument instead of returning a pair, because the ASSERT macros return from the
// function they stand in and so need it to be void. Such a failure leaves this function but not
// the calling test.
void connect_pair(Connection& connection) {
  const testbed::LoopbackListener listener = testbed::listen_on_loopback("window clamp test");
  connection.client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // One thread can connect before it accepts, because the kernel completes the handshake for a
  // listening socket and queues the connection.
  ASSERT_EQ(connect(connection.client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  connection.server = accept(listener.descriptor, nullptr, nullptr);
  close(listener.descriptor);
  ASSERT_GE(connection.server, 0);
}

int window_clamp_of(int socket) {
  int value = 0;
  socklen_t length = sizeof value;
  EXPECT_EQ(getsockopt(socket, IPPROTO_TCP, TCP_WINDOW_CLAMP, &value, &length), 0);
  return value;
}

TEST(WindowClamp, TheSampleCountsTheBytesReceivedAndALoopbackRoundTripIsShort) {
  Connection connection;
  connect_pair(connection);
  const std::array<std::byte, 3000> bytes{};
  ASSERT_EQ(write(connection.server, bytes.data(), bytes.size()), 3000);
  std::array<std::byte, 4096> received{};
  std::size_t got = 0;
  // TCP keeps no write boundaries, so the 3000 bytes may come in several reads.
  while (got < bytes.size()) {
    const ssize_t size = read(connection.client, received.data(), received.size());
    ASSERT_GT(size, 0);
    got += static_cast<std::size_t>(size);
  }
  const ReadClock::time_point at = ReadClock::now();
  const auto sample = sample_link(connection.client, at);
  ASSERT_TRUE(sample.has_value());
  EXPECT_EQ(sample->bytes_received, 3000u);
  EXPECT_LT(sample->min_rtt, long_link_rtt);
  EXPECT_EQ(sample->at, at);
}

TEST(WindowClamp, AClampIsSetOnTheSocketAndAFailureIsTheSystems) {
  Connection connection;
  connect_pair(connection);
  ASSERT_TRUE(clamp_window(connection.client, 300 * 1024).has_value());
  EXPECT_EQ(window_clamp_of(connection.client), 300 * 1024);

  // A Unix-domain socket is a valid descriptor without TCP options, so both calls have to report
  // failure.
  const int not_tcp = socket(AF_UNIX, SOCK_STREAM, 0);
  const auto refused = clamp_window(not_tcp, 300 * 1024);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().category(), std::system_category());
  EXPECT_FALSE(sample_link(not_tcp, ReadClock::now()).has_value());
  close(not_tcp);
}

}  // namespace
}  // namespace directory::ldap
