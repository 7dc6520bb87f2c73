// Where the system keeps its trusted certificates: OpenSSL's defaults and the usual places.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace directory {

struct TrustLocations {
  // OpenSSL's default bundle file, where it is another file than `bundle_file`: it is read
  // first, as OpenSSL's default verify paths read it. Failures to read it go unreported there.
  std::optional<std::string> default_file;
  // The bundle named by SSL_CERT_FILE if that path exists, else the first of the usual ones.
  std::optional<std::string> bundle_file;
  // OpenSSL's default directories (SSL_CERT_DIR, a list, or the compiled-in one), which are
  // searched without a word when they are none.
  std::vector<std::string> default_directories;
  // SSL_CERT_DIR if that path exists, then each of the usual directories that exists.
  std::vector<std::string> directories;
};

// Asks the environment and the file system; opens nothing.
TrustLocations probe_trust_locations();

}  // namespace directory
