// One person related to a project, as crewlist lists it.
#pragma once

#include <string>

namespace crewlist {

struct Person {
  std::string dn;  // the entry's DN as the server reported it, in the directory's text form
  std::string display_name;
  std::string uid;

  // Byte for byte in all three fields.
  friend bool operator==(const Person&, const Person&) = default;
};

}  // namespace crewlist
