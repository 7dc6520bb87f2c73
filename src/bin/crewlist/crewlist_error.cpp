/*
 * Gathers the failures of the directory and cache code into one error value and renders it as
 * text. The constructors choose the stored alternative by the type of failure they are given.
 * Rendering visits that alternative and, for a component's failure, puts a prefix before the
 * component's own text. A wrapped error owns its source, so rendering goes down to the innermost
 * error first and adds one line for each wrapper on the way back.
 */
#include "crewlist/crewlist_error.h"

#include <utility>

#include <fmt/format.h>

#include "directory/log/escape.h"

namespace crewlist {
namespace {

struct KindText {
  std::string operator()(const CrewlistError::CacheLockError& kind) const {
    return fmt::format("Failed to acquire mutex lock for cache: {}", display_text(kind.error));
  }
  std::string operator()(const CrewlistError::LdapError& kind) const {
    return fmt::format("LDAP error: {}", display_text(kind.error));
  }
  std::string operator()(const CrewlistError::LdapResponseParseError& kind) const {
    return fmt::format("Could not parse LDAP response: {}", display_text(kind.error));
  }
  std::string operator()(const CrewlistError::LdapConversionErrorRequiredFromStringInfallible& kind) const {
    return fmt::format("Error converting a string ldap attribute result to its proper type: {}",
                       display_text(kind.error));
  }
  std::string operator()(const CrewlistError::LdapConversionErrorVecOfFromStringInfallible& kind) const {
    return fmt::format("Error converting a vec of string ldap attribute result to its proper type: {}",
                       display_text(kind.error));
  }
  std::string operator()(const CrewlistError::LdapOperationError& kind) const {
    // The text of a server result already has two lines, the second a command that repeats the
    // search, so the prefix stands on the first line only.
    return fmt::format("LDAP operation error: {}", describe_failure(kind.failure));
  }
  std::string operator()(const CrewlistError::ConnectError& kind) const {
    return fmt::format("Failed to connect to LDAP: {}", display_text(kind.error));
  }
  // The DN is stored unchanged, so it is escaped here to keep control characters out of the
  // message.
  std::string operator()(const CrewlistError::NoFittingTypeFound& kind) const {
    return fmt::format(
        "Do not know how to find persons for DN '{}', expected a DN containing ou=people, ou=organizations or "
        "ou=accounts",
        directory::log::escaped_text(kind.dn));
  }
  // With DN cn=a and reference "an owner of project 'cn=p'", the line added below the source's
  // text is "  'cn=a' is an owner of project 'cn=p'". Both parts are escaped, so neither can break
  // that line. The source must not be null, which rules out rendering a moved-from error.
  std::string operator()(const CrewlistError::Referenced& kind) const {
    return fmt::format("{}\n  '{}' is {}", display_text(*kind.source), directory::log::escaped_text(kind.dn),
                       directory::log::escaped_text(kind.reference));
  }
};

// Overload resolution sends each alternative to the constructor for its own type, so a mapping
// failure ends up as the same kind as that failure passed directly. An alternative without a
// matching constructor does not compile.
CrewlistError::Kind mapping_kind(directory::EntryMappingError&& error) {
  return std::visit([](auto&& failure) { return CrewlistError(std::move(failure)).kind; }, std::move(error));
}

}  // namespace

CrewlistError::CrewlistError(PoisonedLockError error) : kind(CacheLockError{error}) {}
CrewlistError::CrewlistError(directory::ldap::LdapClientError error) : kind(LdapError{std::move(error)}) {}
CrewlistError::CrewlistError(directory::DnParseError error) : kind(LdapResponseParseError{std::move(error)}) {}
CrewlistError::CrewlistError(directory::RequiredTextError error)
    : kind(LdapConversionErrorRequiredFromStringInfallible{std::move(error)}) {}
CrewlistError::CrewlistError(directory::TextListError error)
    : kind(LdapConversionErrorVecOfFromStringInfallible{std::move(error)}) {}
CrewlistError::CrewlistError(directory::EntryMappingError error) : kind(mapping_kind(std::move(error))) {}
CrewlistError::CrewlistError(directory::SearchFailure failure) : kind(LdapOperationError{std::move(failure)}) {}
CrewlistError::CrewlistError(directory::DirectoryConnectError error) : kind(ConnectError{std::move(error)}) {}
CrewlistError::CrewlistError(Kind kind_of_error) : kind(std::move(kind_of_error)) {}

CrewlistError no_fitting_type_found(std::string dn) {
  return CrewlistError(CrewlistError::Kind(CrewlistError::NoFittingTypeFound{std::move(dn)}));
}

// Copies the DN, because the error travels up past the list of related DNs that the caller's view
// points into.
CrewlistError referenced(CrewlistError error, std::string_view dn, std::string reference) {
  return CrewlistError(CrewlistError::Kind(CrewlistError::Referenced{
      std::string(dn), std::move(reference), std::make_unique<CrewlistError>(std::move(error))}));
}

std::string display_text(const CrewlistError& error) { return std::visit(KindText{}, error.kind); }

}  // namespace crewlist
