#include "directory/tls/deferred_bundle.h"

#include <algorithm>
#include <utility>

#include <openssl/err.h>
#include <openssl/provider.h>

#include "directory/tls/certificate_loading.h"

namespace directory {
namespace {

// A library context that offers no algorithms. Certificates parse there exactly as anywhere
// else, except that their public keys stay undecoded: decoding a key is only attempted, and its
// failure is no failure of the certificate.
class KeylessLibrary {
 public:
  KeylessLibrary() : context_(OSSL_LIB_CTX_new()) {
    if (context_ != nullptr) {
      provider_ = OSSL_PROVIDER_load(context_, "null");
    }
  }
  ~KeylessLibrary() {
    if (provider_ != nullptr) {
      OSSL_PROVIDER_unload(provider_);
    }
    OSSL_LIB_CTX_free(context_);
  }
  KeylessLibrary(const KeylessLibrary&) = delete;
  KeylessLibrary& operator=(const KeylessLibrary&) = delete;

  // Null when the context could not be made: without its null provider it would load the
  // default one and decode the keys after all.
  OSSL_LIB_CTX* get() const { return provider_ != nullptr ? context_ : nullptr; }

 private:
  OSSL_LIB_CTX* context_;
  OSSL_PROVIDER* provider_ = nullptr;
};

}  // namespace

BundleIndex index_bundle(std::string_view pem) {
  const KeylessLibrary library;
  if (library.get() == nullptr) {
    return {};
  }
  ERR_set_mark();
  const Infos infos = read_bundle_infos(pem, library.get());
  BundleIndex index{.certificates_only = infos && sk_X509_INFO_num(infos.get()) > 0, .subject_hashes = {}};
  for (int i = 0; index.certificates_only && i < sk_X509_INFO_num(infos.get()); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
    int hashed = 0;
    if (info->x509 != nullptr) {
      index.subject_hashes.push_back(X509_NAME_hash_ex(X509_get_subject_name(info->x509), nullptr, nullptr, &hashed));
    }
    index.certificates_only = hashed == 1 && info->crl == nullptr && info->x_pkey == nullptr;
  }
  ERR_pop_to_mark();
  std::ranges::sort(index.subject_hashes);
  return index;
}

const BundleIndex& DeferredBundle::index() const {
  std::call_once(indexed_, [this] { index_ = index_bundle(pem_); });
  return index_;
}

bool DeferredBundle::may_hold(const X509_NAME* name) const {
  const BundleIndex& known = index();
  if (!known.certificates_only) {
    return true;
  }
  int hashed = 0;
  const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &hashed);
  // A name without a hash may be any name.
  return hashed == 0 || std::ranges::binary_search(known.subject_hashes, hash);
}

void load_ahead_of_store(X509_STORE* store, std::string_view pem) {
  std::vector<X509_OBJECT*> held;
  if (X509_STORE_lock(store) != 1) {
    return;
  }
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  while (sk_X509_OBJECT_num(objects) > 0) {
    held.push_back(sk_X509_OBJECT_shift(objects));
  }
  X509_STORE_unlock(store);

  load_bundle(store, pem);
  // Put back in their order; one that the bundle holds as well stays where the bundle put it.
  for (X509_OBJECT* object : held) {
    if (X509* certificate = X509_OBJECT_get0_X509(object)) {
      X509_STORE_add_cert(store, certificate);
    } else if (X509_CRL* list = X509_OBJECT_get0_X509_CRL(object)) {
      X509_STORE_add_crl(store, list);
    }
    X509_OBJECT_free(object);
  }
}

}  // namespace directory
