/*
 * Plays a scripted LDAP conversation over one loopback connection and builds the BER messages it
 * answers with. The constructor opens the listener and starts a thread that accepts one client and
 * walks the turns; next_request cuts whole messages out of the received bytes, records them and
 * yields the message id the turn's reply is made for. The test's thread and the server thread
 * share the recorded requests and the client-closed flag under mutex_, with changed_ announcing
 * news, while stopping_ and deadline_ bound the polls and pauses. The encoders work from the
 * inside out, because a BER length stands before its content and must be known first.
 */
#include "testbed/fake_ldap_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <stdexcept>
#include <system_error>

#include "directory/ldap/protocol/messages.h"
#include "testbed/loopback_socket.h"

namespace testbed {

namespace {

// False when the client is gone; the test sees that on its side.
bool send_all(int connection, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a connection the client has closed into an EPIPE error; a
    // SIGPIPE would end the whole test program.
    const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    // send may take only part of the bytes, so the loop goes on with the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return true;
}

// Decodes the BER length at `offset` and leaves `offset` on the first content octet. An octet
// below 0x80 is the length itself; otherwise its low seven bits count the big-endian octets that
// follow, so 82 01 00 gives 256. Nothing is checked against the end of the message, so the caller
// must pass a whole one.
std::size_t length_octets(std::span<const std::byte> message, std::size_t& offset) {
  const auto first = std::to_integer<std::size_t>(message[offset++]);
  if (first < 0x80) {
    return first;
  }
  std::size_t length = 0;
  for (std::size_t count = first & 0x7f; count > 0; --count) {
    length = (length << 8) | std::to_integer<std::size_t>(message[offset++]);
  }
  return length;
}

// The messageID of a whole LDAPMessage: the INTEGER right after the SEQUENCE header.
std::int32_t message_id_of(std::span<const std::byte> message) {
  // Starts behind the SEQUENCE tag. In 30 0c 02 01 05 ... the outer length moves the offset to 2,
  // the tag to 3, the INTEGER's length of 1 to 4, where the value 5 stands.
  std::size_t offset = 1;
  length_octets(message, offset);
  ++offset;  // the INTEGER tag
  const std::size_t size = length_octets(message, offset);
  // The first octet is read as signed and carries the sign: ff gives -1, while 00 80 gives 0 * 256
  // + 128 = 128.
  std::int64_t value = std::to_integer<std::int8_t>(message[offset]);
  for (std::size_t index = 1; index < size; ++index) {
    value = value * 256 + std::to_integer<std::int64_t>(message[offset + index]);
  }
  return static_cast<std::int32_t>(value);
}

// Counterpart of length_octets, in the shortest form: 5 becomes 05, and 300 becomes 82 01 2c. A
// length of zero takes the short branch and still writes its one octet.
void put_length(Bytes& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<std::byte>(length));
    return;
  }
  Bytes octets;
  for (; length > 0; length >>= 8) {
    octets.insert(octets.begin(), static_cast<std::byte>(length & 0xff));
  }
  out.push_back(static_cast<std::byte>(0x80 | octets.size()));
  out.insert(out.end(), octets.begin(), octets.end());
}

Bytes element(std::uint8_t tag, std::span<const std::byte> content) {
  Bytes out{static_cast<std::byte>(tag)};
  put_length(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes constructed(std::uint8_t tag, const std::vector<Bytes>& parts) { return element(tag, concatenated(parts)); }

// The tag is a parameter because context-specific fields replace the universal 0x04 with their own
// tag, as the name and value of an extended response do.
Bytes octet_string(std::uint8_t tag, std::string_view text) {
  return element(tag, std::as_bytes(std::span(text.data(), text.size())));
}

// Minimal two's complement, as DER has it.
Bytes integer(std::uint8_t tag, std::int64_t value) {
  Bytes content;
  for (;;) {
    content.insert(content.begin(), static_cast<std::byte>(value & 0xff));
    const std::int64_t rest = value >> 8;
    const bool sign_bit = (std::to_integer<unsigned>(content.front()) & 0x80) != 0;
    // Stops once the remaining bits only repeat the sign that the front octet already shows. 127
    // ends as 7f; 128 first yields 80, whose top bit would read as negative, so another round puts
    // 00 before it; -1 ends at once as ff.
    if ((rest == 0 && !sign_bit) || (rest == -1 && sign_bit)) {
      break;
    }
    value = rest;
  }
  return element(tag, content);
}

// Returned as separate parts, not yet wrapped, so that extended_response can append its optional
// fields before the enclosing length is computed.
std::vector<Bytes> ldap_result(std::uint32_t code, std::string_view matched_dn, std::string_view diagnostic) {
  return {integer(0x0a, code), octet_string(0x04, matched_dn), octet_string(0x04, diagnostic)};
}

Bytes ldap_message(std::int32_t message_id, const Bytes& protocol_op) {
  return constructed(0x30, {integer(0x02, message_id), protocol_op});
}

}  // namespace

// The time limit runs from construction, not from the client's connect. The thread starts as the
// last step, when port_ is set and the members it uses are constructed; it takes over the
// listening descriptor, which serve closes.
FakeLdapServer::FakeLdapServer(std::vector<FakeTurn> turns, std::chrono::seconds time_limit)
    : turns_(std::move(turns)), deadline_(std::chrono::steady_clock::now() + time_limit) {
  const LoopbackListener listener = listen_on_loopback("fake LDAP server");
  port_ = listener.port;
  thread_ = std::thread([this, descriptor = listener.descriptor] { serve(descriptor); });
}

// The thread works on this object's members, so it has to end before they are destroyed. Setting
// the flag first keeps the join from waiting out the whole script.
FakeLdapServer::~FakeLdapServer() {
  stopping_ = true;
  thread_.join();
}

std::string FakeLdapServer::url() const { return "ldap://127.0.0.1:" + std::to_string(port_); }

// Hands out a copy made under the lock, since the server thread may be appending at the same
// moment.
std::vector<Bytes> FakeLdapServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// The predicate also covers a close that happened before the call. Only an orderly end of the
// client's stream sets the flag, so after a reset or an expired server the wait runs to its bound
// and gives false.
bool FakeLdapServer::wait_for_client_close(std::chrono::seconds bound) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [this] { return client_closed_; });
}

void FakeLdapServer::serve(int listener) {
  if (poll_until(listener, POLLIN, stopping_, deadline_)) {
    if (const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); connection >= 0) {
      converse(connection);
      ::close(connection);
    }
  }
  ::close(listener);
}

void FakeLdapServer::converse(int connection) {
  // Keeps bytes received beyond the current message, so that requests sent back to back are each
  // found by a later call of next_request.
  Bytes pending;
  std::int32_t message_id = 0;
  for (const FakeTurn& turn : turns_) {
    if (turn.wait_for_request) {
      const auto request = next_request(connection, pending);
      if (!request) {
        return;
      }
      message_id = *request;
    }
    if (turn.pause.count() > 0 && !pause(turn.pause)) {
      return;
    }
    // A turn without a reply merely takes the request. The result of send_all is ignored, because
    // a vanished client also ends the next read.
    if (turn.reply) {
      send_all(connection, turn.reply(message_id));
    }
    stream_filler(connection, turn.stream_after);
    if (turn.close_after) {
      // Only our side is shut: a client that still writes would otherwise get a reset, which
      // can overtake the end of the stream and make the client's report depend on timing.
      ::shutdown(connection, SHUT_WR);
      // Leaves the script but not the method: the loop below still reads what the client sends.
      break;
    }
  }
  // Records further requests until next_request gives nothing: at the client's close, a receive
  // error, malformed bytes, the stop or the deadline.
  while (next_request(connection, pending)) {
  }
}

void FakeLdapServer::stream_filler(int connection, std::uint64_t count) const {
  const Bytes filler(std::size_t{64} * 1024, std::byte{'x'});
  while (count > 0 && !stopping_ && std::chrono::steady_clock::now() < deadline_ &&
         poll_until(connection, POLLOUT, stopping_, deadline_)) {
    // Sending in pieces lets the loop look at the stop flag and the deadline between them. A count
    // of 100000 goes out as 65536 and then 34464 bytes.
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(count, filler.size()));
    if (!send_all(connection, std::span(filler).first(size))) {
      return;
    }
    count -= size;
  }
}

bool FakeLdapServer::pause(std::chrono::milliseconds length) const {
  // Clipped to the deadline, so a pause reaching beyond it ends there and returns false.
  const auto end = std::min(std::chrono::steady_clock::now() + length, deadline_);
  while (!stopping_ && std::chrono::steady_clock::now() < end) {
    // Slices of at most 20 ms let a stop be noticed soon: 50 ms is slept as about 20, 20 and 10.
    // The remainder is rounded up, as rounding down would make the last fraction of a millisecond
    // a busy loop.
    std::this_thread::sleep_for(std::min(std::chrono::milliseconds(20),
                                         std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())));
  }
  return !stopping_ && std::chrono::steady_clock::now() < deadline_;
}

std::optional<std::int32_t> FakeLdapServer::next_request(int connection, Bytes& pending) {
  for (;;) {
    // Buffered bytes are tried before polling; a request already received whole would otherwise
    // wait for traffic that may not come.
    const auto frame = directory::ldap::frame_message(pending);
    if (frame.status == directory::ldap::MessageFrame::Status::Complete) {
      Bytes request(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(frame.size));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(frame.size));
      // Read before the request is moved into the shared list.
      const std::int32_t message_id = message_id_of(request);
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
      changed_.notify_all();
      return message_id;
    }
    if (frame.status == directory::ldap::MessageFrame::Status::Malformed ||
        !poll_until(connection, POLLIN, stopping_, deadline_)) {
      return std::nullopt;
    }
    std::byte chunk[65536];
    const ssize_t received = ::recv(connection, chunk, sizeof chunk, 0);
    // The client's orderly end. An incomplete message left in `pending` is not recorded.
    if (received == 0) {
      std::lock_guard lock(mutex_);
      client_closed_ = true;
      changed_.notify_all();
      return std::nullopt;
    }
    if (received < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::nullopt;
    }
    pending.insert(pending.end(), chunk, chunk + received);
  }
}

Bytes concatenated(const std::vector<Bytes>& messages) {
  Bytes out;
  for (const Bytes& message : messages) {
    out.insert(out.end(), message.begin(), message.end());
  }
  return out;
}

Bytes bind_response(std::int32_t message_id, std::uint32_t code, std::string_view diagnostic) {
  return ldap_message(message_id, constructed(0x61, ldap_result(code, "", diagnostic)));
}

// An absent name or value leaves its element out, while a present but empty one is written with
// length zero, so a test can produce both forms.
Bytes extended_response(std::int32_t message_id, std::uint32_t code, std::optional<std::string_view> name,
                        std::optional<std::string_view> value, std::string_view diagnostic) {
  std::vector<Bytes> parts = ldap_result(code, "", diagnostic);
  if (name) {
    parts.push_back(octet_string(0x8a, *name));
  }
  if (value) {
    parts.push_back(octet_string(0x8b, *value));
  }
  return ldap_message(message_id, constructed(0x78, parts));
}

// Each attribute becomes a SEQUENCE of its description and a SET of values. An attribute without
// values still gets its empty SET, 31 00.
Bytes search_entry(std::int32_t message_id, std::string_view dn, const std::vector<FakeAttribute>& attributes) {
  std::vector<Bytes> encoded;
  for (const FakeAttribute& attribute : attributes) {
    std::vector<Bytes> values;
    for (const std::string& value : attribute.values) {
      values.push_back(octet_string(0x04, value));
    }
    encoded.push_back(constructed(0x30, {octet_string(0x04, attribute.description), constructed(0x31, values)}));
  }
  return ldap_message(message_id, constructed(0x64, {octet_string(0x04, dn), constructed(0x30, encoded)}));
}

Bytes search_reference(std::int32_t message_id, const std::vector<std::string>& uris) {
  std::vector<Bytes> encoded;
  for (const std::string& uri : uris) {
    encoded.push_back(octet_string(0x04, uri));
  }
  return ldap_message(message_id, constructed(0x73, encoded));
}

Bytes intermediate_response(std::int32_t message_id, std::string_view name) {
  return ldap_message(message_id, constructed(0x79, {octet_string(0x80, name)}));
}

Bytes search_done(std::int32_t message_id, std::uint32_t code, std::string_view matched_dn,
                  std::string_view diagnostic) {
  return ldap_message(message_id, constructed(0x65, ldap_result(code, matched_dn, diagnostic)));
}

Bytes notice_of_disconnection(std::uint32_t code, std::string_view diagnostic) {
  return extended_response(0, code, directory::ldap::notice_of_disconnection_oid, std::nullopt, diagnostic);
}

}  // namespace testbed
