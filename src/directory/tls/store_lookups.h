// What a certificate store looks at beyond the certificates it holds: a deferred bundle and the
// hashed directories. Both are consulted where OpenSSL would consult them, just before the store
// is searched for a subject.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/x509_vfy.h>

#include "directory/tls/deferred_bundle.h"

namespace directory {

// The bundle (null for none) is loaded before the first search for a subject it may hold; the
// directories are searched, in order, for a subject the store does not hold. False, with the
// store unchanged, when the store cannot take them.
bool install_store_lookups(X509_STORE* store, std::shared_ptr<const DeferredBundle> deferred_bundle,
                           std::vector<std::string> directories);

}  // namespace directory
