// The TLS transport's reads against a server that writes many small records in a row, as a
// directory server answers a large search: every byte arrives in order, and the end of the
// stream or a failure comes only after the bytes that preceded it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/ssl/context.hpp>
#include <openssl/ssl.h>

#include "directory/ldap/io/tcp_connect.h"
#include "directory/ldap/io/tls_stream.h"
#include "directory/ldap/protocol/client_error.h"
#include "io_harness.h"
#include "testbed/certificates.h"
#include "testbed/files.h"

namespace directory::ldap {
namespace {

using test_support::IoHarness;

constexpr std::size_t record_count = 3000;
constexpr std::size_t record_size = 100;

// Record `index` of the server's output: its number, then filler up to the record size.
std::string record(std::size_t index) {
  std::string text = std::to_string(index) + ":";
  text.resize(record_size, static_cast<char>('a' + index % 26));
  return text;
}

// Accepts one connection on 127.0.0.1, writes every record as a TLS record of its own, then
// ends as told: with close_notify, by dropping the connection, or with bytes that are no record.
class RecordServer {
 public:
  enum class Ending { CloseNotify, Drop, Garbage };

  RecordServer(const testbed::Credential& credential, Ending ending) : ending_(ending) {
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(context_, credential.cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context_, credential.key.c_str(), SSL_FILETYPE_PEM);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    listen(listener_, 1);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordServer() {
    thread_.join();
    close(listener_);
    SSL_CTX_free(context_);
  }
  RecordServer(const RecordServer&) = delete;
  RecordServer& operator=(const RecordServer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      return;
    }
    SSL* session = SSL_new(context_);
    SSL_set_fd(session, connection);
    if (SSL_accept(session) == 1) {
      for (std::size_t index = 0; index < record_count; ++index) {
        const std::string text = record(index);
        SSL_write(session, text.data(), static_cast<int>(text.size()));
      }
      if (ending_ == Ending::CloseNotify) {
        SSL_shutdown(session);
      } else if (ending_ == Ending::Garbage) {
        const std::string garbage(64, '\x7f');
        if (write(connection, garbage.data(), garbage.size()) != static_cast<ssize_t>(garbage.size())) {
          ADD_FAILURE() << "the garbage after the records was not written whole";
        }
      }
    }
    SSL_free(session);
    // What the client still sends, its close_notify, is taken before closing, so that it meets
    // the end of the stream and never a reset.
    shutdown(connection, SHUT_WR);
    char ignored[256];
    while (read(connection, ignored, sizeof ignored) > 0) {
    }
    close(connection);
  }

  Ending ending_;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

struct ReadOutcome {
  std::string received;
  std::string ending;  // "end of stream" or the failure's text
};

ReadOutcome read_everything(RecordServer::Ending ending) {
  const testbed::TempDir dir("tls-reading");
  const auto authority = testbed::make_certificate_authority(dir.path(), "ca");
  const auto server_credential = testbed::make_server_credential(dir.path(), authority, "server", {"IP:127.0.0.1"});
  RecordServer server(server_credential, ending);
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  tls->load_verify_file(authority.cert.string());
  IoHarness harness;
  auto outcome = harness.run([&]() -> asio::awaitable<ReadOutcome> {
    auto socket = co_await connect_tcp("127.0.0.1", server.port(), harness.worker_executor());
    if (!socket) {
      co_return ReadOutcome{{}, display_text(socket.error())};
    }
    auto transport = co_await start_tls_session(std::move(*socket), "127.0.0.1", tls);
    if (!transport) {
      co_return ReadOutcome{{}, display_text(transport.error())};
    }
    ReadOutcome seen;
    std::vector<std::byte> buffer(32 * 1024);
    for (;;) {
      auto read = co_await (*transport)->read_some(buffer);
      if (!read) {
        seen.ending = display_text(read.error());
        co_return seen;
      }
      if (*read == 0) {
        seen.ending = "end of stream";
        co_return seen;
      }
      seen.received.append(reinterpret_cast<const char*>(buffer.data()), *read);
    }
  }());
  return outcome.value_or(ReadOutcome{{}, "did not finish"});
}

std::string all_records() {
  std::string text;
  for (std::size_t index = 0; index < record_count; ++index) {
    text += record(index);
  }
  return text;
}

TEST(TlsReading, ManySmallRecordsArriveWholeAndInOrderBeforeTheEnd) {
  for (const auto ending : {RecordServer::Ending::CloseNotify, RecordServer::Ending::Drop}) {
    const ReadOutcome outcome = read_everything(ending);
    EXPECT_EQ(outcome.ending, "end of stream");
    EXPECT_EQ(outcome.received.size(), record_count * record_size);
    EXPECT_TRUE(outcome.received == all_records()) << "the bytes differ from what the server wrote";
  }
}

TEST(TlsReading, BytesThatAreNoRecordFailTheReadAfterEveryRecordBeforeThem) {
  const ReadOutcome outcome = read_everything(RecordServer::Ending::Garbage);
  EXPECT_TRUE(outcome.received == all_records()) << outcome.received.size() << " bytes received";
  EXPECT_EQ(outcome.ending, "I/O error: error:0A00010B:SSL routines::wrong version number");
}

}  // namespace
}  // namespace directory::ldap
