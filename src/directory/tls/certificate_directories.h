// Hashed certificate directories, searched as OpenSSL's directory lookup searches them, but
// without opening anything that could block: a FIFO named like a certificate would stop the
// thread that verifies, and every time limit with it, until a writer came.
#pragma once

#include <string>
#include <vector>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace directory {

// Whether the store holds a certificate whose subject OpenSSL finds equal to `name`.
bool holds_certificate_named(X509_STORE* store, const X509_NAME* name);

// For each directory in turn, loads <hash>.0, <hash>.1, ... of the name's hash into the store,
// up to the first that is missing or cannot be loaded, and stops after the directory that gave a
// certificate of that name. A file that is not a regular one, or is larger than any file read
// whole, counts as one that cannot be loaded.
void look_up_in_directories(X509_STORE* store, const std::vector<std::string>& directories, const X509_NAME* name);

}  // namespace directory
