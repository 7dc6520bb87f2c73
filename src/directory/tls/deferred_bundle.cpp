#include "directory/tls/deferred_bundle.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>

#include "directory/support/read_whole_file.h"
#include "directory/tls/subject_key.h"

namespace directory {
namespace {

struct InfosFree {
  void operator()(STACK_OF(X509_INFO) * infos) const { sk_X509_INFO_pop_free(infos, X509_INFO_free); }
};
using Infos = std::unique_ptr<STACK_OF(X509_INFO), InfosFree>;

// Reads PEM data as OpenSSL's file loader does, the library context aside.
Infos read_infos(std::string_view pem, OSSL_LIB_CTX* library) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                       BIO_free);
  if (!bio) {
    return nullptr;
  }
  char no_pass_phrase[] = "";
  return Infos(PEM_X509_INFO_read_bio_ex(bio.get(), nullptr, nullptr, no_pass_phrase, library, nullptr));
}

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

// The keys of the subjects of the bundle's certificates, or nothing when OpenSSL would not load
// it, or it holds more than certificates. The thread's error queue stays as it was.
std::optional<std::vector<std::string>> read_certificate_subject_keys(std::string_view pem) {
  const KeylessLibrary library;
  if (library.get() == nullptr) {
    return std::nullopt;
  }
  ERR_set_mark();
  const Infos infos = read_infos(pem, library.get());
  std::optional<std::vector<std::string>> keys;
  if (infos && sk_X509_INFO_num(infos.get()) > 0) {
    keys.emplace();
    for (int i = 0; keys && i < sk_X509_INFO_num(infos.get()); ++i) {
      const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
      std::optional<std::string> key;
      if (info->x509 != nullptr && info->crl == nullptr && info->x_pkey == nullptr) {
        key = subject_key(X509_get_subject_name(info->x509));
      }
      if (key) {
        keys->push_back(std::move(*key));
      } else {
        keys.reset();
      }
    }
  }
  ERR_pop_to_mark();
  return keys;
}

struct DeferredBundle {
  std::shared_ptr<const CheckedBundle> checked;
  std::once_flag loaded;
};

void free_deferred_bundle(void* /*store*/, void* bundle, CRYPTO_EX_DATA* /*data*/, int /*index*/, long /*arg*/,
                          void* /*arg_pointer*/) {
  delete static_cast<DeferredBundle*>(bundle);
}

int deferred_bundle_index() {
  static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, free_deferred_bundle);
  return index;
}

// Loads the bundle into the context's store before a search for `subject` there, when one of its
// certificates may bear that name. The thread's error queue stays as it was.
void load_before_search(X509_STORE_CTX* context, const X509_NAME* subject) {
  X509_STORE* store = X509_STORE_CTX_get0_store(context);
  auto* bundle = static_cast<DeferredBundle*>(X509_STORE_get_ex_data(store, deferred_bundle_index()));
  if (bundle == nullptr) {
    return;
  }
  // A name without a key may be any name.
  const std::optional<std::string> key = subject_key(subject);
  if (!key || std::ranges::binary_search(bundle->checked->subject_keys, *key)) {
    ERR_set_mark();
    std::call_once(bundle->loaded, [&] {
      if (const Infos infos = read_infos(bundle->checked->pem, nullptr)) {
        for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
          X509_STORE_add_cert(store, sk_X509_INFO_value(infos.get(), i)->x509);
        }
      }
    });
    ERR_pop_to_mark();
  }
}

int get_issuer(X509** issuer, X509_STORE_CTX* context, X509* certificate) {
  load_before_search(context, X509_get_issuer_name(certificate));
  return X509_STORE_CTX_get1_issuer(issuer, context, certificate);
}

STACK_OF(X509) * lookup_certs(X509_STORE_CTX* context, const X509_NAME* subject) {
  load_before_search(context, subject);
  return X509_STORE_CTX_get1_certs(context, subject);
}

}  // namespace

std::shared_ptr<const CheckedBundle> check_bundle(const std::string& path, BundleCheck check) {
  auto pem = read_whole_file(path);
  // The file loader reads lines as C strings, the memory reader does not: they differ only where
  // a NUL byte is.
  if (!pem || pem->find('\0') != std::string::npos || pem->size() > INT_MAX) {
    return nullptr;
  }
  std::optional<std::vector<std::string>> keys;
  if (check == BundleCheck::Scan) {
    keys = scan_certificate_subject_keys(*pem);
  }
  if (!keys) {
    keys = read_certificate_subject_keys(*pem);
  }
  if (!keys) {
    return nullptr;
  }
  std::ranges::sort(*keys);
  return std::make_shared<const CheckedBundle>(CheckedBundle{std::move(*pem), std::move(*keys)});
}

bool defer_bundle(X509_STORE* store, std::shared_ptr<const CheckedBundle> bundle) {
  if (!bundle || deferred_bundle_index() < 0) {
    return false;
  }
  auto deferred = std::make_unique<DeferredBundle>();
  deferred->checked = std::move(bundle);
  if (X509_STORE_set_ex_data(store, deferred_bundle_index(), deferred.get()) != 1) {
    return false;
  }
  deferred.release();
  X509_STORE_set_get_issuer(store, get_issuer);
  X509_STORE_set_lookup_certs(store, lookup_certs);
  return true;
}

}  // namespace directory
