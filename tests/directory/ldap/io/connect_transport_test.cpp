// How opening a connection fails before any LDAP is spoken: URL, resolver and socket texts, and
// the connect limit, on the manual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/ssl/context.hpp>

#include "directory/ldap/io/connect_transport.h"
#include "directory/ldap/io/connection.h"
#include "io_harness.h"
#include "manual_clock.h"
#include "testbed/private_name_service.h"
#include "testbed/silent_listener.h"

namespace directory::ldap {
namespace {

using namespace std::chrono_literals;
using test_support::IoHarness;
using test_support::ManualClock;
using test_support::ManualTimer;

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

// A server that accepts and then says nothing, and notes when the client's first bytes arrive.
class MuteServer {
 public:
  explicit MuteServer(asio::io_context& context)
      : acceptor_(context, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)), peer_(context) {
    acceptor_.async_accept(peer_, [this](std::error_code error) {
      if (!error) {
        peer_.async_read_some(asio::buffer(first_byte_), [this](std::error_code, std::size_t size) { heard_ = size > 0; });
      }
    });
  }
  ~MuteServer() { close(); }

  std::string url() const { return "ldaps://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  bool heard() const { return heard_; }
  void close() {
    std::error_code ignored;
    peer_.close(ignored);
    acceptor_.close(ignored);
  }

 private:
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::socket peer_;
  std::array<std::byte, 1> first_byte_{};
  bool heard_ = false;
};

// A connect that the listener's full queue never lets through, and a handshake whose ClientHello
// the server reads and never answers: the clock is moved only once the step is under way, and the
// step is called off exactly at the limit, with nothing of it left behind.
TEST(TransportTest, ConnectingThatDoesNotCompleteIsCalledOffAtTheLimitOnTheClock) {
  struct Case {
    const char* name;
    bool handshake;
  };
  for (const Case c : {Case{"TCP connect", false}, Case{"TLS handshake", true}}) {
    SCOPED_TRACE(c.name);
    ManualClock::reset();
    asio::io_context context;
    std::optional<testbed::SilentListener> full_queue;
    MuteServer mute(context);
    if (!c.handshake) {
      full_queue.emplace(testbed::AcceptQueue::Full);
    }
    const auto endpoint = endpoint_of(c.handshake ? mute.url() : full_queue->url("ldap"));
    ASSERT_TRUE(endpoint);
    std::optional<std::string> outcome;
    ManualClock::duration ended_at{};
    asio::co_spawn(context,
                   connect_transport<ManualTimer>(*endpoint,
                                                  std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client),
                                                  context.get_executor(), 300ms),
                   [&](std::exception_ptr, std::expected<std::unique_ptr<Transport>, LdapClientError> connected) {
                     outcome = connected ? "connected" : display_text(connected.error());
                     ended_at = ManualClock::now().time_since_epoch();
                   });
    const std::function<bool()> under_way = [&] { return !c.handshake || mute.heard(); };
    context.poll();
    while (!under_way() && context.run_one_for(10s) > 0) {
    }
    ASSERT_TRUE(under_way());
    EXPECT_EQ(outcome, std::nullopt) << "ended before the limit";
    ASSERT_TRUE(ManualClock::advance_to_next_wait());
    while (!outcome && context.run_one_for(10s) > 0) {
    }
    EXPECT_EQ(outcome, "I/O error: Connection timed out (os error 110)");
    EXPECT_EQ(ended_at, ManualClock::duration(300ms));
    mute.close();
    context.restart();
    context.poll();
    EXPECT_TRUE(context.stopped() && ManualClock::waiting() == 0) << "connecting went on past its limit";
  }
}

}  // namespace
}  // namespace directory::ldap
