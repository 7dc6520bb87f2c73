#include "directory/tls/certificate_directories.h"

#include <fmt/format.h>

#include "directory/support/read_whole_file.h"
#include "directory/tls/certificate_loading.h"

namespace directory {

bool holds_certificate_named(X509_STORE* store, const X509_NAME* name) {
  if (X509_STORE_lock(store) != 1) {
    return false;
  }
  const bool held =
      X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name) != nullptr;
  X509_STORE_unlock(store);
  return held;
}

void look_up_in_directories(X509_STORE* store, const std::vector<std::string>& directories, const X509_NAME* name) {
  int hashed = 0;
  const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &hashed);
  if (hashed == 0) {
    return;
  }
  for (const std::string& directory : directories) {
    for (int suffix = 0;; ++suffix) {
      const auto pem = read_whole_file(fmt::format("{}/{:08x}.{}", directory, hash, suffix));
      if (!pem || load_directory_file(store, *pem) == 0) {
        break;
      }
    }
    if (holds_certificate_named(store, name)) {
      return;
    }
  }
}

}  // namespace directory
