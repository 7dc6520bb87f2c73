// A CA bundle that joins a certificate store only when a verification needs it.
//
// Parsing a system bundle costs more than all the rest of a run, mostly in decoding public keys,
// and most runs never use one of its certificates: the server's chain ends in the configured
// trust anchor. So the bundle is checked at once, as OpenSSL would
// load it but without decoding keys, and loaded into the store when the store is first asked for
// a certificate whose subject is one of the bundle's. Every verification sees what it would see
// with the bundle loaded from the start.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/x509_vfy.h>

namespace directory {

struct X509NameFree {
  void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
using X509Name = std::unique_ptr<X509_NAME, X509NameFree>;

// A bundle that OpenSSL would load and that holds certificates only.
struct CheckedBundle {
  std::string pem;
  std::vector<X509Name> subjects;  // of its certificates
};

// Reads the bundle at `path` and checks it. Null when the bundle cannot be deferred: it cannot be
// read, OpenSSL would not load it, or it holds more than certificates. The caller then loads it
// the ordinary way, which also gives OpenSSL's account of what is wrong with it.
std::shared_ptr<const CheckedBundle> check_bundle(const std::string& path);

// Lets the store load the bundle when it is first asked for a certificate of a subject of the
// bundle. False, with the store unchanged, for a null bundle or when the store cannot take it.
bool defer_bundle(X509_STORE* store, std::shared_ptr<const CheckedBundle> bundle);

}  // namespace directory
