// The organizations a project's client or executor names, in LDIF with "{base}" for the base DN.
// Each record ends with its blank line, so that records join.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "e2e/container_ldif.h"

namespace e2e {

// The unit ou=organizations, then `entries`.
inline std::string organizations_ldif(std::string_view entries) { return unit_ldif("organizations", entries); }

// The organization o=`rdn_value`,ou=organizations,{base} named `name`; with `administrators`
// (DNs, in this order) an administeredOrganization, without them a plain organization.
inline std::string organization_ldif(std::string_view rdn_value, std::string_view name,
                                     std::initializer_list<std::string_view> administrators = {}) {
  std::string ldif = "dn: o=" + std::string(rdn_value) + ",ou=organizations,{base}\nobjectClass: organization\n";
  if (administrators.size() != 0) {
    ldif += "objectClass: administeredOrganization\n";
  }
  ldif += "o: " + std::string(name) + "\n";
  for (const std::string_view administrator : administrators) {
    ldif += "systemAdministrator: " + std::string(administrator) + "\n";
  }
  return ldif + "\n";
}

}  // namespace e2e
