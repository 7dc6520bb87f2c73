// Why a session with the directory could not be opened: one variant per cause.
#pragma once

#include <string>
#include <variant>

#include "directory/ldap/protocol/client_error.h"
#include "directory/session/certificate_hint.h"
#include "directory/settings/connect_settings.h"

namespace directory {

struct DirectoryConnectError {
  // "Parameters builder error: {}"
  struct SettingsBuild {
    SettingsBuildError error;
  };
  // "Error retrieving OpenLDAP connect parameters: {}"
  struct OpenLdapSettings {
    OpenLdapSettingsError error;
  };
  // "I/O error: {}": the system's description alone, never the path.
  struct Io {
    std::string os_error;
  };
  // "openssl error: {}": the error queue of OpenSSL.
  struct OpenSsl {
    std::string queue_text;
  };
  // "Native TLS error: {}"
  struct Tls {
    std::string text;
  };
  // "ldap client Ldap error: {}", then the hint's text
  struct Ldap {
    ldap::LdapClientError error;
    CertificateHint hint{};
  };

  using Cause = std::variant<SettingsBuild, OpenLdapSettings, Io, OpenSsl, Tls, Ldap>;
  Cause cause;
};

std::string display_text(const DirectoryConnectError& error);

}  // namespace directory
