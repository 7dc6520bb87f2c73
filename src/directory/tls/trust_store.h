// The certificates a run trusts: the system's, as OpenSSL's default verify paths and the probed
// locations give them, and the trust anchor last. Loaded the plain way, a store holds the default
// bundle file, then the system bundle, then the anchor, and searches the hashed directories for
// any other subject; this one decides every verification exactly so, while it defers the system
// bundle and opens no file that could block.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/x509_vfy.h>

#include "directory/tls/deferred_bundle.h"
#include "directory/tls/trust_locations.h"

namespace directory {

// The locations read: what a store is filled from, the same for every store of a process.
struct TrustSources {
  std::optional<std::string> default_file_pem;  // when it could be read
  std::string bundle_file;                        // empty for none
  std::shared_ptr<const DeferredBundle> bundle;   // null when it could not be read
  std::string bundle_refusal;                     // why it could not be read
  std::vector<std::string> directories;                  // each once, in the order searched
  std::vector<std::string> refused_directories;          // the probed ones that are none, with why
};

// Reads the files: the bundle and OpenSSL's default file, regular files of at most
// file_size_limit bytes, and checks that the probed directories are directories.
TrustSources read_trust_sources(const TrustLocations& locations);

// Fills the store from the sources, then adds the anchor. A location that cannot be loaded is
// skipped, with a DEBUG record when `report_refusals`: then OpenSSL reads the bundle at once, to
// tell whether it refuses it. Fails, with OpenSSL's text, only when the store cannot be set up.
std::expected<void, std::string> fill_trust_store(X509_STORE* store, const TrustSources& sources, X509* anchor,
                                                  bool report_refusals);

}  // namespace directory
