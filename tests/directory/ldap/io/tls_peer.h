// A TLS server in memory for the session's tests: OpenSSL over two memory BIOs, fed what the
// client sent and giving what it writes back, with the moves a server may make within an
// answer (renegotiate, update its keys, close, write bytes that are no record).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include "testbed/certificates.h"
#include "testbed/files.h"

namespace directory::ldap::test_support {

// The certificates of the tests' servers, made once per test program.
struct TlsPeerCredentials {
  testbed::TempDir dir{"tls-peer"};
  testbed::CertificateAuthority authority = testbed::make_certificate_authority(dir.path(), "ca");
  testbed::CertificateAuthority stranger = testbed::make_certificate_authority(dir.path(), "stranger");
  testbed::Credential server = testbed::make_server_credential(dir.path(), authority, "server", {"IP:127.0.0.1"});
};

inline const TlsPeerCredentials& tls_peer_credentials() {
  static const TlsPeerCredentials made;
  return made;
}

class TlsPeer {
 public:
  explicit TlsPeer(int max_version, const testbed::Credential& credential = tls_peer_credentials().server)
      : context_(SSL_CTX_new(TLS_server_method())) {
    SSL_CTX_use_certificate_file(context_, credential.cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context_, credential.key.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_max_proto_version(context_, max_version);
    // No session tickets: the client's first read then meets only what a test wrote.
    SSL_CTX_set_num_tickets(context_, 0);
    session_ = SSL_new(context_);
    input_ = BIO_new(BIO_s_mem());
    output_ = BIO_new(BIO_s_mem());
    SSL_set_bio(session_, input_, output_);
    SSL_set_accept_state(session_);
    SSL_set_msg_callback(session_, observe);
    SSL_set_msg_callback_arg(session_, this);
  }
  ~TlsPeer() {
    SSL_free(session_);
    SSL_CTX_free(context_);
  }
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  // Takes what the client sent and goes on with whatever it allows: the handshake, or reading
  // (what it decrypts collects in received()).
  void take(std::span<const std::byte> bytes) {
    BIO_write(input_, bytes.data(), static_cast<int>(bytes.size()));
    if (!SSL_is_init_finished(session_) || SSL_renegotiate_pending(session_) == 1) {
      SSL_do_handshake(session_);
    }
    char chunk[16 * 1024];
    std::size_t size = 0;
    while (SSL_read_ex(session_, chunk, sizeof chunk, &size) == 1) {
      received_.append(chunk, size);
    }
  }

  // Each text a record of its own.
  void write(std::string_view text) { SSL_write(session_, text.data(), static_cast<int>(text.size())); }
  void renegotiate() {
    SSL_renegotiate(session_);
    SSL_do_handshake(session_);
  }
  // A key update that asks the client for one back.
  void update_keys() {
    SSL_key_update(session_, SSL_KEY_UPDATE_REQUESTED);
    SSL_do_handshake(session_);
  }
  void close() { SSL_shutdown(session_); }
  void write_raw(std::string_view bytes) { BIO_write(output_, bytes.data(), static_cast<int>(bytes.size())); }

  // Up to `limit` of the bytes written for the client, taken.
  std::vector<std::byte> output(std::size_t limit = SIZE_MAX) {
    std::vector<std::byte> bytes(std::min(limit, pending()));
    if (!bytes.empty()) {
      BIO_read(output_, bytes.data(), static_cast<int>(bytes.size()));
    }
    return bytes;
  }
  std::size_t pending() const { return BIO_ctrl_pending(output_); }

  const std::string& received() const { return received_; }
  // The client's KeyUpdates: under TLS 1.3 its only handshake records after the handshake.
  int key_updates() const { return key_updates_; }
  // The description of the last alert the client sent; empty before the first.
  const std::string& alert() const { return alert_; }

 private:
  static void observe(int write_p, int, int content_type, const void* buf, std::size_t len, SSL* session, void* arg) {
    constexpr unsigned char handshake_record = 22;
    if (write_p == 0 && content_type == SSL3_RT_ALERT && len == 2) {
      const auto* alert = static_cast<const unsigned char*>(buf);
      static_cast<TlsPeer*>(arg)->alert_ = SSL_alert_desc_string_long(alert[1]);
    }
    if (write_p == 0 && len > 0 && content_type == SSL3_RT_INNER_CONTENT_TYPE &&
        *static_cast<const unsigned char*>(buf) == handshake_record && SSL_is_init_finished(session) == 1) {
      ++static_cast<TlsPeer*>(arg)->key_updates_;
    }
  }

  SSL_CTX* context_ = nullptr;
  SSL* session_ = nullptr;
  BIO* input_ = nullptr;
  BIO* output_ = nullptr;
  std::string received_;
  int key_updates_ = 0;
  std::string alert_;
};

}  // namespace directory::ldap::test_support
