// A bundle of arbitrary text, as the system bundle of a store built by fill_trust_store and of a
// store loaded the plain way: a verification of the bundle's first certificate, against its last
// as the trust anchor, must come out the same in both, chain and all. The seeds hold real CA
// certificates, so that the deferred loading and the order of namesakes are reached.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "directory/tls/certificate_loading.h"
#include "directory/tls/trust_store.h"

namespace {

using Store = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

struct Outcome {
  int verified;
  int error;
  std::vector<std::string> chain;
  bool operator==(const Outcome&) const = default;
};

Outcome verify(X509_STORE* store, X509* leaf) {
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  if (context == nullptr || X509_STORE_CTX_init(context, store, leaf, nullptr) != 1) {
    std::abort();
  }
  Outcome outcome{X509_verify_cert(context), X509_STORE_CTX_get_error(context), {}};
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
  for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
    unsigned char* bytes = nullptr;
    const int size = i2d_X509(sk_X509_value(chain, i), &bytes);
    outcome.chain.emplace_back(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(std::max(size, 0)));
    OPENSSL_free(bytes);
  }
  X509_STORE_CTX_free(context);
  ERR_clear_error();
  return outcome;
}

const std::string& bundle_path() {
  static const std::string path = [] {
    char pattern[] = "/tmp/trust_store_fuzz.XXXXXX";
    const int descriptor = ::mkstemp(pattern);
    if (descriptor < 0) {
      std::abort();
    }
    ::close(descriptor);
    return std::string(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bundle(reinterpret_cast<const char*>(data), size);
  const directory::Infos infos = directory::read_bundle_infos(bundle, nullptr);
  std::vector<X509*> certificates;
  for (int i = 0; infos && i < sk_X509_INFO_num(infos.get()); ++i) {
    if (X509* certificate = sk_X509_INFO_value(infos.get(), i)->x509) {
      certificates.push_back(certificate);
    }
  }
  ERR_clear_error();
  if (certificates.empty()) {
    return 0;
  }
  FILE* file = std::fopen(bundle_path().c_str(), "wb");
  if (file == nullptr || std::fwrite(bundle.data(), 1, bundle.size(), file) != bundle.size() || std::fclose(file) != 0) {
    std::abort();
  }
  X509* leaf = certificates.front();
  X509* anchor = certificates.back();

  const Store plain(X509_STORE_new(), X509_STORE_free);
  X509_STORE_load_file(plain.get(), bundle_path().c_str());
  X509_STORE_add_cert(plain.get(), anchor);
  ERR_clear_error();

  const Store built(X509_STORE_new(), X509_STORE_free);
  const directory::TrustSources sources =
      directory::read_trust_sources(directory::TrustLocations{.bundle_file = bundle_path()});
  if (!directory::fill_trust_store(built.get(), sources, anchor, data[0] % 2 == 0)) {
    std::abort();
  }
  if (!(verify(built.get(), leaf) == verify(plain.get(), leaf))) {
    std::abort();
  }
  return 0;
}
