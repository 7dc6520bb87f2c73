// PEM text held in memory, handed to OpenSSL as if it were the file it came from.
#pragma once

#include <memory>
#include <string_view>

#include <openssl/bio.h>

namespace directory {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// A BIO that reads `pem` as OpenSSL's file loaders read a file: through a C stream, so lines,
// NUL bytes among them, come out exactly as they would from the file. `pem` must outlive it.
// Null when the stream cannot be made.
Bio open_pem_stream(std::string_view pem);

}  // namespace directory
