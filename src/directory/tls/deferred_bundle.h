// A CA bundle that joins a certificate store only when a verification needs it.
//
// Parsing a system bundle costs more than all the rest of a run, mostly in decoding public keys
// and names, and most runs never use one of its certificates: the server's chain ends in the
// configured trust anchor. So the bundle is checked at once for the subjects of its certificates,
// kept as keys (subject_key.h), and loaded into the store when the store is first asked for a
// certificate whose subject has one of those keys. Every verification sees what it would see
// with the bundle loaded from the start.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/x509_vfy.h>

namespace directory {

// A bundle that holds certificates only.
struct CheckedBundle {
  std::string pem;
  std::vector<std::string> subject_keys;  // of its certificates, sorted
};

// How far a bundle is checked. A scan of the certificates' encoding finds their subjects in a
// small part of the time OpenSSL takes to read them, but cannot tell every bundle that OpenSSL
// would refuse: one with a broken certificate would be deferred and then, like a refused bundle,
// add nothing. Only where that refusal would be reported must OpenSSL read the bundle at once.
enum class BundleCheck { Scan, OpenSslReading };

// Reads the bundle at `path` and checks it. Null when the bundle cannot be deferred: it cannot be
// read, it holds more than certificates or, with OpenSslReading (and wherever the scan cannot
// follow it), OpenSSL would not load it. The caller then loads it the ordinary way, which also
// gives OpenSSL's account of what is wrong with it.
std::shared_ptr<const CheckedBundle> check_bundle(const std::string& path, BundleCheck check);

// Lets the store load the bundle when it is first asked for a certificate of a subject of the
// bundle. False, with the store unchanged, for a null bundle or when the store cannot take it.
bool defer_bundle(X509_STORE* store, std::shared_ptr<const CheckedBundle> bundle);

}  // namespace directory
