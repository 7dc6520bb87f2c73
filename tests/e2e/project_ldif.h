// The project entries the end-to-end cases load, in LDIF with "{base}" for the base DN.
#pragma once

#include <string>
#include <string_view>

#include "e2e/container_ldif.h"

namespace e2e {

// The unit ou=projects, then `entries`.
inline std::string projects_ldif(std::string_view entries = {}) { return unit_ldif("projects", entries); }

// The unit and one project, cn=Apollo, with the role lines given ("member: uid=...", without
// the last line feed).
inline std::string apollo_ldif(std::string_view role_lines) {
  return projects_ldif("dn: cn=Apollo,ou=projects,{base}\nobjectClass: project\ncn: Apollo\n" + std::string(role_lines) +
                       "\n");
}

}  // namespace e2e
