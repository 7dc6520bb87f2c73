#include "directory/tls/pem_stream.h"

#include <cstdio>

namespace directory {

Bio open_pem_stream(std::string_view pem) {
  if (pem.empty()) {
    // A stream over no bytes cannot be opened; an empty file reads as nothing either way.
    return Bio(BIO_new_mem_buf("", 0));
  }
  // Opened for reading only: the stream never writes to the bytes.
  std::FILE* stream = ::fmemopen(const_cast<char*>(pem.data()), pem.size(), "r");
  if (stream == nullptr) {
    return nullptr;
  }
  Bio bio(BIO_new_fp(stream, BIO_CLOSE));
  if (!bio) {
    std::fclose(stream);
  }
  return bio;
}

}  // namespace directory
