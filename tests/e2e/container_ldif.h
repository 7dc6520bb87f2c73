// The entries that only hold others, in LDIF with "{base}" for the base DN: the suffix entry and
// the organizational units below it. Each record ends with its blank line, so that records join.
#pragma once

#include <string>
#include <string_view>

namespace e2e {

// The suffix entry {base} itself, for scenarios that bring all their entries: `dc` is the value of
// the base's first component, `name` the organization's name.
inline std::string suffix_ldif(std::string_view dc, std::string_view name) {
  return "dn: {base}\nobjectClass: dcObject\nobjectClass: organization\ndc: " + std::string(dc) + "\no: " +
         std::string(name) + "\n\n";
}

// The unit ou=`name`,{base}, then `entries`.
inline std::string unit_ldif(std::string_view name, std::string_view entries = {}) {
  return "dn: ou=" + std::string(name) + ",{base}\nobjectClass: organizationalUnit\nou: " + std::string(name) +
         "\n\n" + std::string(entries);
}

}  // namespace e2e
