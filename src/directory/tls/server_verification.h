// What became of the verification of the server's certificate in the handshakes of one TLS
// configuration, so that a failed connection can tell whether the certificates are behind it.
#pragma once

#include <atomic>
#include <cstdint>

#include <openssl/ssl.h>

namespace directory {

// Noted on the thread of the handshake, read by whoever meets the connection's failure.
class ServerVerification {
 public:
  enum class Verdict : std::uint8_t {
    NotReached,  // no server certificate was looked at: no TLS, or it ended before
    Trusted,     // the server's certificate passed, so the client's was offered if asked for
    Refused,     // the server's certificate, or one of its chain, did not pass
  };

  Verdict verdict() const noexcept { return verdict_.load(std::memory_order_acquire); }

  // OpenSSL's verdict on one certificate of the server's chain; depth 0 is the server's own,
  // which comes last.
  void note(bool accepted, int depth) noexcept;

 private:
  std::atomic<Verdict> verdict_{Verdict::NotReached};
};

// Sets the context to verify the server and to note each verdict in `verification`, which must
// live as long as the context. False when OpenSSL cannot hold the note.
bool verify_server_noting(SSL_CTX* context, ServerVerification& verification);

}  // namespace directory
