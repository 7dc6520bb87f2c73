/*
 * Records how OpenSSL judged the server's chain without changing that judgement. The SSL_CTX
 * carries a pointer to the ServerVerification, and the callback gets back to it from the store
 * context through the session.
 */
#include "directory/tls/server_verification.h"

#include <openssl/x509_vfy.h>

namespace directory {
namespace {

// Where a context keeps its ServerVerification. The application slot of a context is asio's.
int verification_index() {
  // Registered once per process; a negative index means failure, which verify_server_noting checks
  // before use.
  static const int index = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL_CTX, 0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Leaves OpenSSL's verdict as it is and only notes it.
int note_verdict(int preverified, X509_STORE_CTX* store) {
  const auto* session = static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (session != nullptr) {
    auto* verification =
        static_cast<ServerVerification*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(session), verification_index()));
    if (verification != nullptr) {
      verification->note(preverified == 1, X509_STORE_CTX_get_error_depth(store));
    }
  }
  return preverified;
}

}  // namespace

void ServerVerification::note(bool accepted, int depth) noexcept {
  if (!accepted) {
    verdict_.store(Verdict::Refused, std::memory_order_release);
  } else if (depth == 0 && verdict() != Verdict::Refused) {
    // Reached only at depth 0 with no refusal seen: after a refusal at depth 1, a pass at 0
    // changes nothing.
    verdict_.store(Verdict::Trusted, std::memory_order_release);
  }
}

bool verify_server_noting(SSL_CTX* context, ServerVerification& verification) {
  const int index = verification_index();
  // Stored before the callback is installed, so on failure the verify mode is unchanged.
  if (index < 0 || SSL_CTX_set_ex_data(context, index, &verification) != 1) {
    return false;
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, note_verdict);
  return true;
}

}  // namespace directory
