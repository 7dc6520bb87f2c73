// The TLS transport carrying out the session's steps over a loopback socket, with the server in
// memory on the same thread: the test decides when the server's bytes go out, so a write can be
// made to wait for a renegotiation that the reader has to finish, and its wake-up is the
// transport's to deliver.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <openssl/ssl.h>

#include "directory/ldap/io/tls_stream.h"
#include "directory/ldap/protocol/client_error.h"
#include "tls_peer.h"

namespace directory::ldap {
namespace {

using test_support::tls_peer_credentials;
using test_support::TlsPeer;

std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

// As the driver writes: a cancellation ends the write with a value, not with an exception.
asio::awaitable<std::expected<void, LdapClientError>> write_as_the_driver(Transport& transport,
                                                                         std::span<const std::byte> bytes) {
  co_await asio::this_coro::throw_if_cancelled(false);
  co_return co_await transport.write(bytes);
}

class TlsStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    server = acceptor.accept();
    asio::co_spawn(io, pump(), asio::detached);
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    tls->load_verify_file(tls_peer_credentials().authority.cert.string());
    // The handshake takes the host by reference, and runs after this statement.
    const std::string host = "127.0.0.1";
    std::optional<std::expected<std::unique_ptr<Transport>, LdapClientError>> opened;
    asio::co_spawn(io, start_tls_session(std::move(client), host, tls),
                   [&](std::exception_ptr, auto outcome) { opened.emplace(std::move(outcome)); });
    ASSERT_TRUE(run_until([&] { return opened.has_value(); }));
    ASSERT_TRUE(opened->has_value()) << display_text(opened->error());
    transport = std::move(**opened);
  }

  // The server's end ends the read and the pump before the transport goes.
  void TearDown() override {
    server.close();
    EXPECT_TRUE(run_until([&] { return pump_ended && (!reading || read.has_value()); }));
    transport.reset();
  }

  void start_read() {
    reading = true;
    asio::co_spawn(io, transport->read_some(buffer), [&](std::exception_ptr, auto outcome) { read.emplace(outcome); });
  }

  // Runs the test's context until `done`, within a bound that only a hang reaches.
  bool run_until(const std::function<bool()>& done) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < bound) {
      io.run_one_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  // Runs whatever is ready, and nothing that needs more from the server.
  void settle() {
    while (io.poll() > 0) {
    }
  }

  // What arrives goes to the server in memory; what it writes goes out unless held.
  asio::awaitable<void> pump() {
    std::vector<std::byte> chunk(16 * 1024);
    for (;;) {
      auto [error, size] = co_await server.async_read_some(asio::buffer(chunk),
                                                           asio::experimental::as_tuple(asio::use_awaitable));
      if (error) {
        pump_ended = true;
        co_return;
      }
      peer.take(std::span(chunk).first(size));
      flush();
    }
  }

  void flush() {
    if (!holding && peer.pending() > 0) {
      const std::vector<std::byte> bytes = peer.output();
      asio::write(server, asio::buffer(bytes));
    }
  }

  asio::io_context io;
  asio::ip::tcp::socket server{io};
  TlsPeer peer{TLS1_2_VERSION};
  bool holding = false;
  bool pump_ended = false;
  std::unique_ptr<Transport> transport;
  std::vector<std::byte> buffer = std::vector<std::byte>(1024);
  bool reading = false;
  std::optional<std::expected<std::size_t, LdapClientError>> read;
};

// The server renegotiates and holds its answer to the client's hello; a request written then
// waits for the reader to finish the handshake, and goes out once it has.
TEST_F(TlsStreamTest, ARequestWrittenDuringARenegotiationGoesOutOnceTheReaderHasFinishedIt) {
  start_read();
  peer.renegotiate();
  flush();
  holding = true;
  settle();
  ASSERT_TRUE(run_until([&] { return peer.pending() > 0; })) << "the client's hello";

  std::optional<std::expected<void, LdapClientError>> written;
  asio::co_spawn(io, transport->write(bytes_of("request")),
                 [&](std::exception_ptr, auto outcome) { written.emplace(outcome); });
  settle();
  EXPECT_FALSE(written.has_value()) << "written before the renegotiation ended";
  EXPECT_EQ(peer.received(), "");

  holding = false;
  flush();
  ASSERT_TRUE(run_until([&] { return written.has_value(); })) << "the write was never woken";
  EXPECT_TRUE(written->has_value()) << display_text(written->error());
  ASSERT_TRUE(run_until([&] { return peer.received() == "request"; }));

  peer.write("reply");
  flush();
  ASSERT_TRUE(run_until([&] { return read.has_value(); }));
  ASSERT_TRUE(read->has_value()) << display_text(read->error());
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(buffer.data()), **read), "reply");
}

// The caller gives up on the waiting request, as the driver does when it ends.
TEST_F(TlsStreamTest, ARequestThatWaitsForARenegotiationEndsWhenItsCallerGivesUp) {
  start_read();
  peer.renegotiate();
  flush();
  holding = true;
  ASSERT_TRUE(run_until([&] { return peer.pending() > 0; })) << "the client's hello";

  asio::cancellation_signal give_up;
  std::optional<std::expected<void, LdapClientError>> written;
  asio::co_spawn(io, write_as_the_driver(*transport, bytes_of("request")),
                 asio::bind_cancellation_slot(give_up.slot(), [&](std::exception_ptr failure, auto outcome) {
                   EXPECT_FALSE(failure) << "cancellation thrown";
                   written.emplace(outcome);
                 }));
  settle();
  ASSERT_FALSE(written.has_value());
  give_up.emit(asio::cancellation_type::terminal);
  ASSERT_TRUE(run_until([&] { return written.has_value(); }));
  ASSERT_FALSE(written->has_value());
  EXPECT_EQ(display_text(written->error()), "I/O error: Operation canceled (os error 125)");
}

}  // namespace
}  // namespace directory::ldap
