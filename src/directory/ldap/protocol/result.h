// The LDAPResult of RFC 4511 and the names of its result codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace directory::ldap {

struct LdapResult {
  std::uint32_t code = 0;
  std::string matched_dn;
  std::string diagnostic_message;

  bool is_success() const { return code == 0; }
};

// The name RFC 4511 section 4.1.9 gives a code, "abandoned" for 88, "assertionFailed" for 122,
// "unknown" for every other code.
std::string_view result_code_name(std::uint32_t code);

// "rc={} ({}), dn: \"{}\", text: \"{}\"", the server's texts escaped.
std::string render_result(const LdapResult& result);

}  // namespace directory::ldap
