// A CA bundle that joins a certificate store only when a verification needs it.
//
// Parsing a system bundle of some 150 certificates costs several times as much as all the rest of
// a run, mostly in decoding their public keys, and most runs never use one of them: the server's
// chain ends in the configured trust anchor. So the bundle is checked at once, as OpenSSL would
// load it but without decoding keys, and loaded into the store when the store is first asked for
// a certificate whose subject is one of the bundle's. Every verification sees what it would see
// with the bundle loaded from the start.
#pragma once

#include <string>

#include <openssl/x509_vfy.h>

namespace directory {

// Defers the bundle at `path` for `store`. False, with the store unchanged, when the bundle
// cannot be deferred: it cannot be read, OpenSSL would not load it, or it holds more than
// certificates. The caller then loads it the ordinary way, which also gives OpenSSL's account of
// what is wrong with it.
bool defer_bundle(X509_STORE* store, const std::string& path);

}  // namespace directory
