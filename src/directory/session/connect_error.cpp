/*
 * Words a connection failure by visiting its cause: a fixed prefix per alternative, then either
 * the nested error's own display_text or the string the cause already carries.
 */
#include "directory/session/connect_error.h"

#include <fmt/format.h>

namespace directory {
namespace {

// std::visit needs an overload for every alternative of Cause, so a new one without its overload
// here does not compile.
struct Render {
  std::string operator()(const DirectoryConnectError::SettingsBuild& cause) const {
    return fmt::format("Parameters builder error: {}", display_text(cause.error));
  }
  std::string operator()(const DirectoryConnectError::OpenLdapSettings& cause) const {
    return fmt::format("Error retrieving OpenLDAP connect parameters: {}", display_text(cause.error));
  }
  std::string operator()(const DirectoryConnectError::Io& cause) const {
    return fmt::format("I/O error: {}", cause.os_error);
  }
  std::string operator()(const DirectoryConnectError::OpenSsl& cause) const {
    return fmt::format("openssl error: {}", cause.queue_text);
  }
  std::string operator()(const DirectoryConnectError::Tls& cause) const {
    return fmt::format("Native TLS error: {}", cause.text);
  }
  std::string operator()(const DirectoryConnectError::Ldap& cause) const {
    // No separator stands between the two because a hint's text starts with its own "; " and is
    // empty when there is none.
    return fmt::format("ldap client Ldap error: {}{}", display_text(cause.error), hint_text(cause.hint));
  }
};

}  // namespace

std::string display_text(const DirectoryConnectError& error) { return std::visit(Render{}, error.cause); }

}  // namespace directory
