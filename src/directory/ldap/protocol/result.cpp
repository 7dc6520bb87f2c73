/*
 * Turns an LDAPResult into a single line of text for people to read. render_result asks
 * result_code_name for the name of the code and passes the two strings through escaping, because
 * the server chooses their bytes and they could hold quotes or line breaks.
 */
#include "directory/ldap/protocol/result.h"

#include <fmt/format.h>

#include "directory/log/escape.h"

namespace directory::ldap {

// The views point at string literals, so they stay valid for the whole run. The numbering has
// gaps: 9, for instance, falls to the default.
std::string_view result_code_name(std::uint32_t code) {
  switch (code) {
    case 0: return "success";
    case 1: return "operationsError";
    case 2: return "protocolError";
    case 3: return "timeLimitExceeded";
    case 4: return "sizeLimitExceeded";
    case 5: return "compareFalse";
    case 6: return "compareTrue";
    case 7: return "authMethodNotSupported";
    case 8: return "strongerAuthRequired";
    case 10: return "referral";
    case 11: return "adminLimitExceeded";
    case 12: return "unavailableCriticalExtension";
    case 13: return "confidentialityRequired";
    case 14: return "saslBindInProgress";
    case 16: return "noSuchAttribute";
    case 17: return "undefinedAttributeType";
    case 18: return "inappropriateMatching";
    case 19: return "constraintViolation";
    case 20: return "attributeOrValueExists";
    case 21: return "invalidAttributeSyntax";
    case 32: return "noSuchObject";
    case 33: return "aliasProblem";
    case 34: return "invalidDNSyntax";
    case 36: return "aliasDereferencingProblem";
    case 48: return "inappropriateAuthentication";
    case 49: return "invalidCredentials";
    case 50: return "insufficientAccessRights";
    case 51: return "busy";
    case 52: return "unavailable";
    case 53: return "unwillingToPerform";
    case 54: return "loopDetect";
    case 64: return "namingViolation";
    case 65: return "objectClassViolation";
    case 66: return "notAllowedOnNonLeaf";
    case 67: return "notAllowedOnRDN";
    case 68: return "entryAlreadyExists";
    case 69: return "objectClassModsProhibited";
    case 71: return "affectsMultipleDSAs";
    case 80: return "other";
    case 88: return "abandoned";
    case 122: return "assertionFailed";
    default: return "unknown";
  }
}

// The number is printed beside the name so that a code without a name can still be told apart: 49
// begins "rc=49 (invalidCredentials)" and 9 begins "rc=9 (unknown)". The quotes make an empty
// string visible.
std::string render_result(const LdapResult& result) {
  return fmt::format("rc={} ({}), dn: \"{}\", text: \"{}\"", result.code, result_code_name(result.code),
                     log::escaped_text(result.matched_dn), log::escaped_text(result.diagnostic_message));
}

}  // namespace directory::ldap
