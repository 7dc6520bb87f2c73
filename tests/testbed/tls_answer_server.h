// An LDAP server over TLS on loopback for the client's TLS reading. It answers the first request
// with a script in which its TLS layer does what a server's may in a long answer (renegotiate,
// update its keys) or lets records arrive in pieces, and records how the client answered.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "testbed/certificates.h"
#include "testbed/fake_ldap_server.h"

namespace testbed {

struct TlsAnswerStep {
  enum class Then {
    Nothing,
    Renegotiate,  // HelloRequest (TLS 1.2), then the client's new handshake
    UpdateKeys,   // KeyUpdate that asks for one back (TLS 1.3), then the client's KeyUpdate
  };
  std::vector<Bytes> messages;  // each in a TLS record of its own, all in one write
  // What the server does with the bytes it held back when it does not trickle them.
  enum class Cut {
    WaitForClient,  // nothing: it only waits for the client to close
    Close,          // it closes the connection (FIN)
    Reset,          // it resets the connection (RST)
  };
  // The last this many bytes of the last record are held back, then sent one at a time
  // `trickle` apart. With no trickle they are never sent, and the server goes on as `cut` says.
  std::size_t held_back = 0;
  std::chrono::milliseconds trickle{0};
  Then then = Then::Nothing;  // and waited for: nothing more is sent until the client answers
  Cut cut = Cut::WaitForClient;
};

class TlsAnswerServer {
 public:
  // Listens on 127.0.0.1 at a free port, with TLS up to `max_version` (TLS1_2_VERSION,
  // TLS1_3_VERSION), and serves one connection: the handshake, one whole request, the steps, then
  // whatever the client sends until it closes. All of it is bounded by `time_limit`.
  TlsAnswerServer(const Credential& credential, int max_version, std::vector<TlsAnswerStep> steps,
                  std::chrono::seconds time_limit = std::chrono::seconds(20));
  ~TlsAnswerServer();
  TlsAnswerServer(const TlsAnswerServer&) = delete;
  TlsAnswerServer& operator=(const TlsAnswerServer&) = delete;

  // "ldaps://127.0.0.1:<port>".
  std::string url() const;
  // The renegotiations and key updates that the client took up so far.
  std::size_t answered() const { return (hellos_ > 0 ? hellos_ - 1 : 0) + key_updates_; }
  // Whether a KeyUpdate of the client's asked for one back: an answer that asks for an answer.
  bool client_asked_for_a_key_update() const { return asked_for_a_key_update_; }

 private:
  void serve(int listener);
  void converse(int connection, SSL* session);
  bool drive(int connection, SSL* session, int (*operation)(SSL*));
  bool await_answer(int connection, SSL* session, std::size_t expected);
  bool read_request(int connection, SSL* session);
  bool send(int connection, SSL* session, std::size_t keep);
  bool readable(int descriptor) const;  // false at the time limit or the destructor
  static void observe(int write_p, int version, int content_type, const void* buf, std::size_t len, SSL* session,
                      void* self);

  std::vector<TlsAnswerStep> steps_;
  std::chrono::steady_clock::time_point deadline_;
  SSL_CTX* context_ = nullptr;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> hellos_{0};
  std::atomic<std::size_t> key_updates_{0};
  std::atomic<bool> asked_for_a_key_update_{false};
  bool established_ = false;  // the first handshake is over; the server's thread alone uses it
  std::thread thread_;
};

}  // namespace testbed
