// A scripted LDAP server on loopback for tests of the client's connection driver: it answers
// each request with canned bytes, or breaks the conversation off the way a faulty server would.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testbed {

using Bytes = std::vector<std::byte>;

// One turn of the conversation: wait for the next whole request (unless `wait_for_request` is
// off), wait `pause`, send `reply` made for the message id of the last request taken (0 before
// any), then close the connection if `close_after` is set. Closing ends the server's side of the
// stream at once and skips the remaining turns; what the client still sends is read and recorded
// until it closes, so that it sees the end of the stream and never a reset.
// With `stream_after`, that many filler bytes follow the reply, sent as long as the client takes
// them, as a server would send the rest of a huge message.
struct FakeTurn {
  std::function<Bytes(std::int32_t message_id)> reply;
  bool close_after = false;
  bool wait_for_request = true;
  std::chrono::milliseconds pause{0};
  std::uint64_t stream_after = 0;
};

class FakeLdapServer {
 public:
  // Listens on 127.0.0.1 at a free port and serves one connection with `turns`. After the last
  // turn it reads, and records, what the client sends until the client closes. Everything it
  // does is bounded by `time_limit`, after which it drops the connection.
  explicit FakeLdapServer(std::vector<FakeTurn> turns, std::chrono::seconds time_limit = std::chrono::seconds(30));
  ~FakeLdapServer();
  FakeLdapServer(const FakeLdapServer&) = delete;
  FakeLdapServer& operator=(const FakeLdapServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "ldap://127.0.0.1:<port>".
  std::string url() const;

  // Every whole request received so far, in order.
  std::vector<Bytes> requests() const;

  // Waits up to `bound` for the client to close its side; false if it did not.
  bool wait_for_client_close(std::chrono::seconds bound = std::chrono::seconds(10)) const;

 private:
  void serve(int listener);
  void converse(int connection);
  // Sends `count` filler bytes, until the client stops taking them or the server stops.
  void stream_filler(int connection, std::uint64_t count) const;
  // Sleeps for `length`, in slices, unless the server stops first; false then.
  bool pause(std::chrono::milliseconds length) const;
  // Reads until one more whole request is recorded; its message id, or nothing at the end.
  std::optional<std::int32_t> next_request(int connection, Bytes& pending);

  std::vector<FakeTurn> turns_;
  std::chrono::steady_clock::time_point deadline_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Bytes> requests_;
  bool client_closed_ = false;

  std::thread thread_;
};

// BER of the responses the client understands, for the turns' replies.
Bytes bind_response(std::int32_t message_id, std::uint32_t code, std::string_view diagnostic = {});
Bytes extended_response(std::int32_t message_id, std::uint32_t code, std::optional<std::string_view> name,
                        std::optional<std::string_view> value, std::string_view diagnostic = {});
struct FakeAttribute {
  std::string description;
  std::vector<std::string> values;
};
Bytes search_entry(std::int32_t message_id, std::string_view dn, const std::vector<FakeAttribute>& attributes);
Bytes search_reference(std::int32_t message_id, const std::vector<std::string>& uris);
Bytes intermediate_response(std::int32_t message_id, std::string_view name);
Bytes search_done(std::int32_t message_id, std::uint32_t code, std::string_view matched_dn = {},
                  std::string_view diagnostic = {});
// The unsolicited notice that the server is ending the connection (message id 0).
Bytes notice_of_disconnection(std::uint32_t code, std::string_view diagnostic);

// Several messages as one byte run.
Bytes concatenated(const std::vector<Bytes>& messages);

}  // namespace testbed
