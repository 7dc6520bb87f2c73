// Which kind of entry a related DN stands for, told from its text alone.
#pragma once

#include <optional>
#include <string_view>

namespace crewlist {

enum class FittingType {
  Organization,  // its system administrators
  Person,        // that person
  Account,       // nobody
};

// Case-sensitive substring tests for "ou=organizations", "ou=people", "ou=accounts", in this
// order; none when no marker is in the DN.
std::optional<FittingType> fitting_type(std::string_view dn);

}  // namespace crewlist
