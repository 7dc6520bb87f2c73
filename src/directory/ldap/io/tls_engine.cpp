#include "directory/ldap/io/tls_engine.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <asio/ssl/error.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>

namespace directory::ldap {

// The BIO that OpenSSL reads records from and writes its output to: the engine's own buffers.
struct TlsEngineBio {
  static TlsEngine& engine(BIO* bio) { return *static_cast<TlsEngine*>(BIO_get_data(bio)); }

  static int read(BIO* bio, char* data, std::size_t size, std::size_t* taken) {
    BIO_clear_retry_flags(bio);
    TlsEngine& self = engine(bio);
    const std::size_t count = std::min(size, self.input_end_ - self.input_begin_);
    if (count == 0) {
      // Never the end: the socket's end is the caller's to report.
      BIO_set_retry_read(bio);
      return 0;
    }
    std::memcpy(data, self.input_.get() + self.input_begin_, count);
    self.input_begin_ += count;
    *taken = count;
    return 1;
  }

  static int write(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
    BIO_clear_retry_flags(bio);
    const auto* bytes = reinterpret_cast<const std::byte*>(data);
    engine(bio).outgoing_.insert(engine(bio).outgoing_.end(), bytes, bytes + size);
    *written = size;
    return 1;
  }

  // OpenSSL only flushes this BIO: with read-ahead off it never asks how much input is pending.
  static long control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

  static int create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

  static const BIO_METHOD* method() {
    static const BIO_METHOD* const made = [] {
      BIO_METHOD* bio_method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "directory TLS buffers");
      if (bio_method == nullptr || BIO_meth_set_read_ex(bio_method, read) != 1 ||
          BIO_meth_set_write_ex(bio_method, write) != 1 || BIO_meth_set_ctrl(bio_method, control) != 1 ||
          BIO_meth_set_create(bio_method, create) != 1) {
        throw std::bad_alloc();
      }
      return bio_method;
    }();
    return made;
  }
};

TlsEngine::TlsEngine(SSL_CTX* context)
    : session_(SSL_new(context)), input_(std::make_unique_for_overwrite<std::byte[]>(input_size)) {
  BIO* bio = session_ != nullptr ? BIO_new(TlsEngineBio::method()) : nullptr;
  if (bio == nullptr) {
    SSL_free(session_);
    throw std::bad_alloc();
  }
  BIO_set_data(bio, this);
  SSL_set_bio(session_, bio, bio);
  SSL_set_read_ahead(session_, 0);
  SSL_set_connect_state(session_);
}

TlsEngine::~TlsEngine() { SSL_free(session_); }

std::span<std::byte> TlsEngine::input_room() {
  if (input_begin_ < input_end_) {
    return {};
  }
  input_begin_ = input_end_ = 0;
  return {input_.get(), input_size};
}

void TlsEngine::received(std::size_t size) { input_end_ += size; }

TlsEngine::Outcome TlsEngine::handshake() {
  ERR_clear_error();
  return outcome_of(SSL_do_handshake(session_));
}

TlsEngine::Outcome TlsEngine::decrypt(std::span<std::byte> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    ERR_clear_error();
    std::size_t size = 0;
    const int result = SSL_read_ex(session_, buffer.data() + filled, buffer.size() - filled, &size);
    if (result != 1) {
      Outcome outcome = outcome_of(result);
      outcome.size = filled;
      answer_key_update();
      return outcome;
    }
    filled += size;
  }
  answer_key_update();
  return Outcome{Status::Done, filled};
}

// OpenSSL takes in a KeyUpdate that asks for one back, but sends its own only with the next
// write: a server that waits for it before it goes on would wait for ever. SSL_key_update
// refuses while a handshake is under way.
void TlsEngine::answer_key_update() {
  if (SSL_get_key_update_type(session_) == SSL_KEY_UPDATE_NONE) {
    return;
  }
  ERR_clear_error();
  if (SSL_key_update(session_, SSL_KEY_UPDATE_NOT_REQUESTED) == 1) {
    SSL_do_handshake(session_);
  }
  ERR_clear_error();
}

TlsEngine::Outcome TlsEngine::encrypt(std::span<const std::byte> bytes) {
  ERR_clear_error();
  std::size_t written = 0;
  const int result = SSL_write_ex(session_, bytes.data(), bytes.size(), &written);
  return result == 1 ? Outcome{Status::Done, 0} : outcome_of(result);
}

// As asio's TLS stream reports OpenSSL's failures, so that their texts stay the same.
TlsEngine::Outcome TlsEngine::outcome_of(int result) {
  const int reason = SSL_get_error(session_, result);
  const auto queued = static_cast<int>(ERR_get_error());
  switch (reason) {
    case SSL_ERROR_NONE:
      return Outcome{Status::Done};
    case SSL_ERROR_WANT_READ:
      return Outcome{Status::NeedInput};
    case SSL_ERROR_ZERO_RETURN:
      return Outcome{Status::Closed};
    case SSL_ERROR_SSL:
      return Outcome{Status::Failed, 0, std::error_code(queued, asio::error::get_ssl_category())};
    case SSL_ERROR_SYSCALL:
      return Outcome{Status::Failed, 0,
                     queued == 0 ? std::error_code(asio::ssl::error::unspecified_system_error)
                                 : std::error_code(queued, asio::error::get_ssl_category())};
    default:
      return Outcome{Status::Failed, 0, asio::ssl::error::unexpected_result};
  }
}

}  // namespace directory::ldap
