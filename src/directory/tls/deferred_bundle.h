// A CA bundle that joins a certificate store only when a verification needs it.
//
// Reading a system bundle costs more than all the rest of a run, mostly in decoding the
// certificates, and most runs never use one of them: the server's chain ends in the configured
// trust anchor, or the connection has no TLS at all. So the bundle is only read as bytes at
// first. When the store is first searched for a subject, OpenSSL reads the bundle without
// decoding keys, for the subjects of its certificates (once per process, or ahead of time), and
// the bundle is loaded into the store when a search asks for one of those subjects, in the place
// it would have held had it been loaded from the start. Every verification sees what it would
// see with the bundle loaded up front.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace directory {

// What OpenSSL finds in a bundle, its keys left undecoded.
struct BundleIndex {
  // False when OpenSSL refuses the text or it holds more than certificates: its subjects are
  // then not known, and it is loaded for whatever subject is asked for.
  bool certificates_only = false;
  // The name hashes (X509_NAME_hash_ex) of their subjects, sorted. A hash stands for every name
  // OpenSSL finds equal to one that has it.
  std::vector<unsigned long> subject_hashes;
};

BundleIndex index_bundle(std::string_view pem);

// A bundle's bytes and, once asked for, its index: shared by every store of a process.
class DeferredBundle {
 public:
  explicit DeferredBundle(std::string pem) : pem_(std::move(pem)) {}

  const std::string& pem() const { return pem_; }

  // Reads the bundle on the first call, from whichever thread; later calls wait for that one.
  const BundleIndex& index() const;

  // Whether a certificate named `name` may be in the bundle.
  bool may_hold(const X509_NAME* name) const;

 private:
  std::string pem_;
  mutable std::once_flag indexed_;
  mutable BundleIndex index_;
};

// Loads the bundle ahead of everything the store holds: loaded up front it would stand before
// the trust anchor and before what the directories gave since, and where certificates share a
// subject OpenSSL takes the first that fits.
void load_ahead_of_store(X509_STORE* store, std::string_view pem);

}  // namespace directory
