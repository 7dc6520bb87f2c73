// Keys that tell certificate subjects apart without parsing whole certificates.
//
// OpenSSL matches names on a canonical form: string values converted to UTF-8, ASCII letters
// lowered, white space trimmed and collapsed, the attributes in their sets. The key keeps, for
// every attribute, its type and the letters and digits of its value (lowered) or, for value
// types OpenSSL does not canonicalise, the value's tag and bytes; the attributes are sorted.
// So two names that OpenSSL finds equal always have the same key; the converse need not hold.
// A key match therefore only says that the names may be equal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/x509.h>

namespace directory {

// The key of a name, or nothing when one of its values is of a type the key does not cover.
std::optional<std::string> subject_key(const X509_NAME* name);

// The keys of the subjects of every certificate that OpenSSL's file loader would take from the
// PEM text, found by reading the certificates' encoding only up to their subjects. Nothing when
// the text holds anything else than plain certificate blocks (keys, revocation lists, trusted
// certificates with their settings, headers, text that is not plainly outside every block) or
// an encoding the scan does not follow: the text then needs OpenSSL's own reading.
std::optional<std::vector<std::string>> scan_certificate_subject_keys(std::string_view pem);

}  // namespace directory
