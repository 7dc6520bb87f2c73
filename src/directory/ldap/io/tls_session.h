// The TLS session as a state machine without I/O: the engine, with every decision around it.
// Fed what the socket brought, what is to be written and the time, it answers each step of the
// handshake, of a read and of a write with the next action, and whoever carries the actions out
// reports back how each went. A read and a write may be under way together (the reader side and
// the writer side); one of them sends at a time, and goes on sending until nothing is left, so
// their bytes never interleave and none waits unsent. A side that waits for the other is woken
// through the step the other gets back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>
#include <variant>
#include <vector>

#include <openssl/ssl.h>

#include "directory/ldap/io/read_pacing.h"
#include "directory/ldap/io/tls_engine.h"
#include "directory/ldap/protocol/client_error.h"

namespace directory::ldap {

// The handshake runs on the reader side, before any read or write.
enum class TlsSide { Reader, Writer };

namespace tls_action {

// Write all of `bytes` to the socket, then report sent().
struct Send {
  std::span<const std::byte> bytes;
};
// One socket read into `room`, then report received().
struct Receive {
  std::span<std::byte> room;
};
// Wait until `until` (the maximum: until woken) or until woken, then report waited().
struct Wait {
  ReadClock::time_point until;
};
// The step is over: a read hands on the first `size` bytes of its buffer (none at the end of the
// stream); a handshake or a write is done.
struct Finish {
  std::size_t size = 0;
};
struct Fail {
  LdapClientError error;
};

}  // namespace tls_action

using TlsAction =
    std::variant<tls_action::Send, tls_action::Receive, tls_action::Wait, tls_action::Finish, tls_action::Fail>;

struct TlsStep {
  TlsAction action;
  bool wake_other = false;  // end the other side's wait
};

class TlsSession {
 public:
  explicit TlsSession(SSL_CTX* context) : engine_(context) {}

  SSL* native_handle() const { return engine_.session(); }

  // Failures are the Tls kind; a rejected certificate's text ends with the verdict.
  TlsStep handshake();
  // Reads into `buffer`, which stays the caller's until the read finishes.
  TlsStep read(std::span<std::byte> buffer, ReadClock::time_point now);
  // Writes all of `bytes`, which stay the caller's until the write finishes: it finishes only
  // once they are out on the socket.
  TlsStep write(std::span<const std::byte> bytes);

  // How the last Send of `side` went.
  TlsStep sent(TlsSide side, std::error_code error, ReadClock::time_point now);
  // How the reader side's Receive went: `size` bytes, or an error (the end of the stream is
  // asio's eof).
  TlsStep received(std::error_code error, std::size_t size, ReadClock::time_point now);
  // The Wait of `side` ended; `cancelled` when the caller gave up on the operation.
  TlsStep waited(TlsSide side, bool cancelled);

  // When bytes last came in from the socket.
  ReadClock::time_point last_received() const { return pacing_.last_read(); }

 private:
  // Pausing: waiting for the server's output to gather before the next socket read.
  enum class ReaderState : std::uint8_t { Idle, Handshaking, Reading, Pausing };
  // What a waiting write is woken for: the end of a renegotiation, or its bytes out (or the send
  // that was to carry them failed).
  enum class WriterWait : std::uint8_t { Nothing, Handshake, Send };

  TlsStep send();
  TlsStep receive();
  bool writer_to_wake() const;

  TlsStep handshake_step();
  TlsStep handshake_after_send();
  TlsStep handshake_failure(const std::error_code& error);

  TlsStep decrypt(ReadClock::time_point now);
  TlsStep after_decrypt(ReadClock::time_point now);
  TlsStep send_failed_while_reading();
  TlsStep end_read(TlsAction action);

  TlsStep write_step();
  TlsStep end_write(TlsAction action);

  TlsEngine engine_;
  ReadPacing pacing_;

  // The one send under way, if any, and its bytes.
  bool sending_ = false;
  std::vector<std::byte> in_flight_;
  std::uint64_t taken_ = 0;  // bytes the engine has written that a send has taken
  std::uint64_t sent_ = 0;   // of those, bytes out on the socket
  std::optional<std::error_code> send_failure_;

  ReaderState reader_ = ReaderState::Idle;
  TlsEngine::Outcome handshake_outcome_;
  std::span<std::byte> buffer_;
  TlsEngine::Outcome decrypted_;   // the read's decrypt, to hand on once its sends are done
  std::size_t room_ = 0;          // the room of the Receive under way
  bool socket_ended_ = false;
  std::optional<LdapClientError> deferred_failure_;  // for the next read, after bytes handed on

  WriterWait writer_waits_for_ = WriterWait::Nothing;
  std::span<const std::byte> writing_;
  bool encrypted_ = false;
  std::uint64_t written_mark_ = 0;  // the write is out once `sent_` reaches this
};

}  // namespace directory::ldap
