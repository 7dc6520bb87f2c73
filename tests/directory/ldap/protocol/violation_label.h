// How the transcripts of the protocol tests show an error that ends a connection: the kind of
// violation first, so that a case asserts what was broken, then the text.
#pragma once

#include <string>

#include "directory/ldap/protocol/client_error.h"

namespace directory::ldap {

inline std::string ending(const LdapClientError& error) {
  using Violation = LdapClientError::Violation;
  const char* kind = "";
  switch (error.violation) {
    case Violation::None: kind = "ends: "; break;
    case Violation::Malformed: kind = "ends [malformed]: "; break;
    case Violation::Undecodable: kind = "ends [undecodable]: "; break;
    case Violation::Misfit: kind = "ends [misfit]: "; break;
    case Violation::UnknownMessageId: kind = "ends [unknown message id]: "; break;
    case Violation::OverLimit: kind = "ends [over the limit]: "; break;
  }
  return kind + display_text(error);
}

}  // namespace directory::ldap
