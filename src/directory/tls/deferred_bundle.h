// A CA bundle that joins a certificate store only when a verification needs it.
//
// Reading a system bundle costs more than all the rest of a run, mostly in decoding public keys,
// and most runs never use one of its certificates: the server's chain ends in the configured
// trust anchor. So OpenSSL reads the bundle once without decoding keys, for the subjects of its
// certificates, and the bundle is loaded into the store when the store is first asked for a
// certificate of one of those subjects, in the place it would have held had it been loaded from
// the start. Every verification sees what it would see with the bundle loaded up front.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace directory {

// A bundle that holds certificates only, with the name hashes (X509_NAME_hash_ex) of their
// subjects. A hash stands for every name OpenSSL finds equal to one that has it.
struct PreparedBundle {
  std::string pem;
  std::vector<unsigned long> subject_hashes;  // sorted
};

// Null when the bundle cannot be deferred: OpenSSL does not read it as certificates only. The
// caller then loads it at once, which also gives OpenSSL's account of what is wrong with it.
std::shared_ptr<const PreparedBundle> prepare_bundle(std::string pem);

// Whether a certificate named `name` may be in the bundle.
bool may_hold(const PreparedBundle& bundle, const X509_NAME* name);

// Loads the bundle ahead of everything the store holds: loaded up front it would stand before
// the trust anchor and before what the directories gave since, and where certificates share a
// subject OpenSSL takes the first that fits.
void load_ahead_of_store(X509_STORE* store, const PreparedBundle& bundle);

}  // namespace directory
