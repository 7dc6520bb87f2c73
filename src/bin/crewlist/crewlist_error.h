// The one error type of crewlist: every failure a run can meet, with the text the user reads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "crewlist/poisoning_mutex.h"
#include "directory/ldap/protocol/client_error.h"
#include "directory/search/attribute_values.h"
#include "directory/search/dn.h"
#include "directory/search/entry_mapping.h"
#include "directory/search/search_failure.h"
#include "directory/session/connect_error.h"

namespace crewlist {

struct CrewlistError {
  // "Failed to acquire mutex lock for cache: {}"
  struct CacheLockError {
    PoisonedLockError error;
  };
  // "LDAP error: {}"
  struct LdapError {
    directory::ldap::LdapClientError error;
  };
  // "Could not parse LDAP response: {}": an entry's DN is no DN.
  struct LdapResponseParseError {
    directory::DnParseError error;
  };
  // "Error converting a string ldap attribute result to its proper type: {}"
  struct LdapConversionErrorRequiredFromStringInfallible {
    directory::RequiredTextError error;
  };
  // "Error converting a vec of string ldap attribute result to its proper type: {}"
  struct LdapConversionErrorVecOfFromStringInfallible {
    directory::TextListError error;
  };
  // "LDAP operation error: {}"
  struct LdapOperationError {
    directory::SearchFailure failure;
  };
  // "Failed to connect to LDAP: {}"
  struct ConnectError {
    directory::DirectoryConnectError error;
  };
  // A related DN that names no kind of entry that stands for persons.
  struct NoFittingTypeFound {
    std::string dn;
  };
  // The lookup of a related entry failed; `reference` says how it relates to the entry being
  // processed. Rendered as the source's text with one more line.
  struct Referenced {
    std::string dn;  // as the referring entry holds it
    std::string reference;
    std::unique_ptr<CrewlistError> source;  // never null
  };

  using Kind = std::variant<CacheLockError, LdapError, LdapResponseParseError,
                            LdapConversionErrorRequiredFromStringInfallible,
                            LdapConversionErrorVecOfFromStringInfallible, LdapOperationError, ConnectError,
                            NoFittingTypeFound, Referenced>;

  // The conversions from the components' failures are implicit, so that a routine passes a
  // component's failure on as it is.
  CrewlistError(PoisonedLockError error);
  CrewlistError(directory::ldap::LdapClientError error);
  CrewlistError(directory::DnParseError error);
  CrewlistError(directory::RequiredTextError error);
  CrewlistError(directory::TextListError error);
  CrewlistError(directory::EntryMappingError error);
  CrewlistError(directory::SearchFailure failure);
  CrewlistError(directory::DirectoryConnectError error);
  explicit CrewlistError(Kind kind);

  Kind kind;
};

// `NoFittingTypeFound` for the DN text, unchanged.
CrewlistError no_fitting_type_found(std::string dn);

// Wraps the error of a related entry's lookup with that entry's DN and its relation.
CrewlistError referenced(CrewlistError error, std::string_view dn, std::string reference);

std::string display_text(const CrewlistError& error);

}  // namespace crewlist
