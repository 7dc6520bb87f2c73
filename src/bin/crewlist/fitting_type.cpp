/*
 * Classifies a DN by the first marker found in test order: one with both ou=people and
 * ou=organizations is an Organization.
 */
#include "crewlist/fitting_type.h"

namespace crewlist {

std::optional<FittingType> fitting_type(std::string_view dn) {
  if (dn.contains("ou=organizations")) {
    return FittingType::Organization;
  }
  if (dn.contains("ou=people")) {
    return FittingType::Person;
  }
  if (dn.contains("ou=accounts")) {
    return FittingType::Account;
  }
  return std::nullopt;
}

}  // namespace crewlist
