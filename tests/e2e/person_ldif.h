// Persons and accounts, the entries that a role's or an administrator's DN names, in LDIF with
// "{base}" for the base DN. Each record ends with its blank line, so that records join.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "e2e/container_ldif.h"

namespace e2e {

// The inetOrgPerson at `dn` with uid `uid`, cn and displayName `name` and sn the last word of
// `name`, then the attribute lines `more` (each with its line feed).
inline std::string person_ldif(std::string_view dn, std::string_view uid, std::string_view name,
                               std::string_view more = {}) {
  const std::size_t space = name.rfind(' ');
  const std::string_view surname = space == std::string_view::npos ? name : name.substr(space + 1);
  return "dn: " + std::string(dn) + "\nobjectClass: inetOrgPerson\nuid: " + std::string(uid) + "\ncn: " +
         std::string(name) + "\nsn: " + std::string(surname) + "\ndisplayName: " + std::string(name) + "\n" +
         std::string(more) + "\n";
}

// A person whom both programs refuse, since it has no uid: cn=nouid,ou=people,{base}.
inline constexpr std::string_view kPersonWithoutUid =
    "dn: cn=nouid,ou=people,{base}\nobjectClass: inetOrgPerson\ncn: nouid\nsn: nouid\ndisplayName: No Uid\n\n";

// The unit ou=accounts and an account uid=<uid>,ou=accounts,{base} for each of `uids`.
inline std::string accounts_ldif(std::initializer_list<std::string_view> uids) {
  std::string accounts;
  for (const std::string_view uid : uids) {
    accounts += "dn: uid=" + std::string(uid) + ",ou=accounts,{base}\nobjectClass: account\nuid: " + std::string(uid) +
                "\n\n";
  }
  return unit_ldif("accounts", accounts);
}

}  // namespace e2e
