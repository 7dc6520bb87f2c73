// One TLS session over buffers of its own: the caller reads the socket into the input buffer,
// the engine decrypts from it, and whatever OpenSSL has to send (handshake messages, the answer
// to a key update, alerts, encrypted requests) collects in the outgoing bytes for the caller to
// write. No I/O happens here.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include <openssl/ssl.h>

namespace directory::ldap {

class TlsEngine {
 public:
  // Large, so that one socket read can take what a server wrote in a while; OpenSSL reads each
  // record straight from it, with read-ahead off (read-ahead would copy the rest down each time).
  static constexpr std::size_t input_size = 256 * 1024;

  enum class Status {
    Done,       // the step completed; for decrypt: `buffer` is full or some bytes came
    NeedInput,  // more bytes from the socket are needed to go on
    Closed,     // the peer sent close_notify
    Failed,     // see `error`
  };
  struct Outcome {
    Status status = Status::Done;
    std::size_t size = 0;  // bytes decrypted
    std::error_code error{};
  };

  explicit TlsEngine(SSL_CTX* context);
  ~TlsEngine();
  TlsEngine(const TlsEngine&) = delete;
  TlsEngine& operator=(const TlsEngine&) = delete;

  SSL* session() const { return session_; }

  // Where the next socket read goes; empty while unread input remains.
  std::span<std::byte> input_room();
  // The socket read put `size` bytes at the start of input_room().
  void received(std::size_t size);

  Outcome handshake();
  // Decrypts into `buffer` what the input holds, up to its end.
  Outcome decrypt(std::span<std::byte> buffer);
  // Encrypts all of `bytes` into the outgoing bytes.
  Outcome encrypt(std::span<const std::byte> bytes);

  // What OpenSSL has written so far and nobody has taken yet.
  std::vector<std::byte>& outgoing() { return outgoing_; }

 private:
  friend struct TlsEngineBio;

  Outcome outcome_of(int result);
  void answer_key_update();

  SSL* session_ = nullptr;
  std::unique_ptr<std::byte[]> input_;
  std::size_t input_begin_ = 0;
  std::size_t input_end_ = 0;
  std::vector<std::byte> outgoing_;
};

}  // namespace directory::ldap
