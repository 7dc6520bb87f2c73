#include "directory/tls/store_lookups.h"

#include <mutex>
#include <utility>

#include <openssl/err.h>

#include "directory/tls/certificate_directories.h"

namespace directory {
namespace {

struct StoreLookups {
  std::shared_ptr<const DeferredBundle> deferred_bundle;
  std::once_flag bundle_loaded;
  std::vector<std::string> directories;
};

void free_store_lookups(void* /*store*/, void* lookups, CRYPTO_EX_DATA* /*data*/, int /*index*/, long /*arg*/,
                        void* /*arg_pointer*/) {
  delete static_cast<StoreLookups*>(lookups);
}

int store_lookups_index() {
  static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, free_store_lookups);
  return index;
}

// OpenSSL asks its own lookups only for a subject the store does not hold, so the directories
// are asked likewise, after the bundle has had its chance. The thread's error queue stays as it
// was: files that cannot be loaded are no failure of the verification.
void before_search(X509_STORE_CTX* context, const X509_NAME* subject) {
  X509_STORE* store = X509_STORE_CTX_get0_store(context);
  auto* lookups = static_cast<StoreLookups*>(X509_STORE_get_ex_data(store, store_lookups_index()));
  if (lookups == nullptr) {
    return;
  }
  ERR_set_mark();
  if (lookups->deferred_bundle && lookups->deferred_bundle->may_hold(subject)) {
    std::call_once(lookups->bundle_loaded, [&] { load_ahead_of_store(store, lookups->deferred_bundle->pem()); });
  }
  if (!lookups->directories.empty() && !holds_certificate_named(store, subject)) {
    look_up_in_directories(store, lookups->directories, subject);
  }
  ERR_pop_to_mark();
}

int get_issuer(X509** issuer, X509_STORE_CTX* context, X509* certificate) {
  before_search(context, X509_get_issuer_name(certificate));
  return X509_STORE_CTX_get1_issuer(issuer, context, certificate);
}

STACK_OF(X509) * lookup_certs(X509_STORE_CTX* context, const X509_NAME* subject) {
  before_search(context, subject);
  return X509_STORE_CTX_get1_certs(context, subject);
}

}  // namespace

bool install_store_lookups(X509_STORE* store, std::shared_ptr<const DeferredBundle> deferred_bundle,
                           std::vector<std::string> directories) {
  if (store_lookups_index() < 0) {
    return false;
  }
  auto lookups = std::make_unique<StoreLookups>();
  lookups->deferred_bundle = std::move(deferred_bundle);
  lookups->directories = std::move(directories);
  if (X509_STORE_set_ex_data(store, store_lookups_index(), lookups.get()) != 1) {
    return false;
  }
  lookups.release();
  X509_STORE_set_get_issuer(store, get_issuer);
  X509_STORE_set_lookup_certs(store, lookup_certs);
  return true;
}

}  // namespace directory
